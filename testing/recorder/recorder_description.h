#pragma once
// What a simulated recorder holds: identity, binding code, status figures, recordings (chunked
// sessions and whole files) and its hotspot. Tests build it in code; the program under test
// reads it from a JSON file (load_recorder_description, see docs/testing.md).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavio::testing::recorder {

using Bytes = std::vector<std::uint8_t>;

struct ChunkFile {
  std::string file;  // "000001.mp3.enc" or "000001.mp3"
  Bytes stored;      // as the recorder keeps it (encrypted for ".enc")
};

struct ChunkedSession {
  std::string date;  // "2024-01-05"
  std::string id;    // "20240105_093000"
  std::vector<ChunkFile> chunks;
};

struct RecordingFile {
  std::string directory;  // "20240105"
  std::string name;       // "REC0001.mp3"
  Bytes stored;
};

inline constexpr const char* kLiveNotKept = "";
inline constexpr const char* kLiveAsFiles = "files";
inline constexpr const char* kLiveAsSessions = "sessions";

// A scripted answer to the writes whose text starts with `prefix` (RecorderEmulator's
// CommandRule, for a program under test that can only be given a file).
struct DescribedCommandRule {
  std::string prefix;
  // Replies instead of the recorder's own; an empty list is silence.
  std::optional<std::vector<std::string>> replies;
  std::uint32_t delay_ms = 0;
  // The write fails with this error (refused by the platform) or completes with this GATT
  // status (refused by the recorder), or never completes.
  std::optional<std::uint32_t> fail_code;
  std::string fail_message;
  std::optional<std::uint8_t> status;
  bool hang = false;
  // "disconnected", "silent" or "unreachable": the link ends after the write's replies, or
  // `end_after_ms` after the write when set.
  std::string end_link;
  std::optional<std::uint32_t> end_after_ms;
  int times = -1;
};

struct RecorderDescription {
  std::string id = "C0:FF:EE:00:00:01";
  std::string name = "Quorvelle-0001";
  std::string binding_code;  // empty: the built-in fall-back code
  bool audio_characteristic = true;
  std::uint8_t battery = 87;
  std::uint64_t free_mb = 1200;
  std::uint64_t total_mb = 30000;
  std::string firmware = "2.1.0";
  bool usb_mode = false;
  std::uint8_t state = 0;  // 1 or 2 while recording
  std::string current_file;
  std::uint64_t current_duration_secs = 0;
  std::string wifi_ssid = "Quorvelle-0001";
  std::string wifi_password = "wifi-pass-0001";
  // The Wi-Fi data socket's port on 127.0.0.1; 0: one the system picks, when first used.
  std::uint16_t wifi_port = 0;
  // A Wi-Fi file request is answered with the length 0, a size the recorder does not give: the
  // file's end on the data socket is told by its end marker alone.
  bool wifi_length_unknown = false;
  std::vector<ChunkedSession> sessions;
  std::vector<RecordingFile> files;
  // Where the recordings live, laid out as on the USB volume (recordings_folder.h); deletions
  // remove them there. Empty: in memory only.
  std::filesystem::path recordings_dir;
  // Bytes per audio-notify notification, and the pause between two of them.
  std::size_t frame_bytes = 180;
  std::uint32_t frame_interval_us = 500;
  // A file sent over Bluetooth LE streams beside the replies to other commands, as a recorder
  // answers them between a file's frames (it takes the switch of a running request to Wi-Fi,
  // "APP&U&WIFI", which then ends its frames); false: the replies wait for the file's last
  // frame.
  bool transfers_beside_replies = true;
  // While it records, the recorder streams this audio on the audio-notify characteristic, one
  // frame of `frame_bytes` every `live_frame_interval_ms`, from the start again at its end.
  // Empty: no live audio.
  Bytes live_audio;
  std::uint32_t live_frame_interval_ms = 20;
  // Where a recording made while connected stays once it is stopped: kLiveNotKept (named
  // "REC0001.mp3", …, kept nowhere), kLiveAsFiles (named "<YYYYMMDD_HHMMSS>.mp3" from the clock
  // the app set, kept in the folder "YYYY-MM-DD") or kLiveAsSessions (named
  // "sess_<YYYYMMDD_HHMMSS>.mp3", kept as a chunked session of that date with one chunk). The
  // kept recording holds `live_audio`.
  std::string live_recordings;
  // The app's stop ("APP&STO") is acted on this long after it was written, as a link's round
  // trip makes it: the live audio goes on until then and "MCU&STO" follows its last frame.
  std::uint32_t stop_delay_ms = 0;
  // A recording started on the recorder itself (its button): it starts this long after the app
  // first bound to this recorder, and stops by itself `self_record_ms` later (0: it goes on
  // until the app stops it). Unset: never.
  std::optional<std::uint32_t> self_record_after_ms;
  std::uint32_t self_record_ms = 0;
  // The firmware image the recorder takes: any image of the announced size when both are
  // unset, else only one of this size and this SipHash-1-3 (zero key, 16 lower-case hex digits).
  std::optional<std::uint64_t> firmware_image_size;
  std::string firmware_image_hash;
  // Faults: every file sent over Bluetooth LE comes this many bytes short; the binding code is
  // refused; writes answered by the rules (a later rule for the same write wins).
  std::size_t short_delivery = 0;
  bool refuse_binding = false;
  std::vector<DescribedCommandRule> commands;
};

// A JSON description. Recordings are listed by shape and made with real audio:
// {"id": "...", "name": "...", "binding_code": "...", "battery": 80, "free_mb": 1, "total_mb": 2,
//  "firmware": "2.1.0", "usb_mode": false, "audio_characteristic": true, "wifi_port": 0,
//  "sessions": [{"date": "2024-01-05", "id": "20240105_093000", "chunks": 2,
//                "seconds_per_chunk": 1, "encrypted": true}],
//  "files": [{"directory": "20240105", "name": "REC0001.mp3", "seconds": 1, "encrypted": true}],
//  "transfers_beside_replies": true, "live_audio_seconds": 2, "live_frame_interval_ms": 20,
//  "live_recordings": "files", "stop_delay_ms": 300, "self_record_after_ms": 1000,
//  "self_record_ms": 3000, "firmware_image_size": 245, "firmware_image_hash": "0123456789abcdef",
//  "recordings_dir": "/tmp/x/recorder", "frame_bytes": 180, "frame_interval_us": 500,
//  "short_delivery": 100, "refuse_binding": false,
//  "commands": [{"prefix": "APP&BAT", "replies": ["MCU&BAT&5"], "delay_ms": 0,
//                "fail": {"code": 2147500037, "message": "refused"}, "status": 3, "hang": false,
//                "end_link": "disconnected", "end_after_ms": 2000, "times": 1}]}
// With "recordings_dir", the recordings are made and laid out there on the first load; a later
// load (another process) finds the folder laid out and takes what is left in it instead.
// Unknown keys are refused. Errors name the file's problem; they never quote the binding code.
std::expected<RecorderDescription, std::string> load_recorder_description(
    const std::filesystem::path& path);

}  // namespace tavio::testing::recorder
