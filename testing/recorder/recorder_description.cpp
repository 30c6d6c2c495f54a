#include "testing/recorder/recorder_description.h"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <type_traits>
#include <utility>

#include "base/json_strict.h"
#include "plugins/quorvelle/protocol/recording_key.h"
#include "testing/recorder/recorder_audio.h"
#include "testing/recorder/recordings_folder.h"

namespace tavio::testing::recorder {
namespace {

using nlohmann::json;

constexpr int kMaxChunks = 999999;

struct Reader {
  const json& object;
  std::string where;

  std::expected<void, std::string> only(std::initializer_list<std::string_view> keys) const {
    if (!object.is_object()) return std::unexpected(where + ": must be an object");
    const std::set<std::string_view> allowed(keys);
    for (const auto& [key, value] : object.items()) {
      if (!allowed.contains(key)) return std::unexpected(where + ": unknown key \"" + key + "\"");
    }
    return {};
  }

  template <typename T>
  std::expected<void, std::string> take(std::string_view key, T& out) const {
    const auto it = object.find(key);
    if (it == object.end()) return {};
    // The library converts any number to any integer, wrapping or truncating it.
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      if (!fits<T>(*it)) return std::unexpected(named(key) + ": wrong type or range");
    }
    try {
      out = it->get<T>();
    } catch (const json::exception&) {
      return std::unexpected(named(key) + ": wrong type or range");
    }
    return {};
  }

  // A length of audio in seconds, within what make_mp3 makes.
  std::expected<void, std::string> take_seconds(std::string_view key, double& out) const {
    if (auto taken = take(key, out); !taken) return taken;
    if (out >= kMinRecordingSeconds && out <= kMaxRecordingSeconds) return {};
    return std::unexpected(fmt::format("{}: must be {} to {}", named(key), kMinRecordingSeconds,
                                       kMaxRecordingSeconds));
  }

  std::string named(std::string_view key) const { return where + "." + std::string(key); }

  template <typename T>
  static bool fits(const json& value) {
    if (value.is_number_unsigned()) {
      return value.get<std::uint64_t>() <=
             static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    }
    if (!value.is_number_integer()) return false;
    const auto n = value.get<std::int64_t>();
    return std::in_range<T>(n);
  }
};

Bytes stored_recording(double seconds, bool encrypted, const std::string& code,
                       std::string& error) {
  auto mp3 = make_mp3(seconds, 440);
  if (!mp3) {
    error = mp3.error();
    return {};
  }
  return encrypted ? encrypt_recording(std::move(*mp3), code) : std::move(*mp3);
}

#define READ(reader, key, field) \
  if (auto read_ = (reader).take(key, field); !read_) return std::unexpected(read_.error())

// With `make_audio` false (the folder already holds the recordings) the lists are checked, and
// nothing is made: hours of audio would take ffmpeg minutes.
std::expected<void, std::string> read_sessions(const json& list, const std::string& code,
                                               bool make_audio, RecorderDescription& out) {
  if (!list.is_array()) return std::unexpected(std::string("sessions: must be a list"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Reader r{list[i], "sessions[" + std::to_string(i) + "]"};
    if (auto ok = r.only({"date", "id", "chunks", "seconds_per_chunk", "encrypted"}); !ok) {
      return std::unexpected(ok.error());
    }
    ChunkedSession session;
    int chunks = 1;
    double seconds = 1;
    bool encrypted = true;
    READ(r, "date", session.date);
    READ(r, "id", session.id);
    READ(r, "chunks", chunks);
    // Chunk files are numbered in six digits.
    if (chunks < 0 || chunks > kMaxChunks) {
      return std::unexpected(fmt::format("{}: must be 0 to {}", r.named("chunks"), kMaxChunks));
    }
    if (auto ok = r.take_seconds("seconds_per_chunk", seconds); !ok) return ok;
    READ(r, "encrypted", encrypted);
    for (int c = 0; c < chunks; ++c) {
      char name[32];
      std::snprintf(name, sizeof name, encrypted ? "%06d.mp3.enc" : "%06d.mp3", c);
      std::string error;
      auto stored = make_audio ? stored_recording(seconds, encrypted, code, error) : Bytes{};
      if (!error.empty()) return std::unexpected(error);
      session.chunks.push_back({name, std::move(stored)});
    }
    out.sessions.push_back(std::move(session));
  }
  return {};
}

std::expected<void, std::string> read_files(const json& list, const std::string& code,
                                            bool make_audio, RecorderDescription& out) {
  if (!list.is_array()) return std::unexpected(std::string("files: must be a list"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Reader r{list[i], "files[" + std::to_string(i) + "]"};
    if (auto ok = r.only({"directory", "name", "seconds", "encrypted"}); !ok) {
      return std::unexpected(ok.error());
    }
    RecordingFile file;
    double seconds = 1;
    bool encrypted = true;
    READ(r, "directory", file.directory);
    READ(r, "name", file.name);
    if (auto ok = r.take_seconds("seconds", seconds); !ok) return ok;
    READ(r, "encrypted", encrypted);
    std::string error;
    if (make_audio) file.stored = stored_recording(seconds, encrypted, code, error);
    if (!error.empty()) return std::unexpected(error);
    out.files.push_back(std::move(file));
  }
  return {};
}

std::expected<void, std::string> read_command_rules(const json& list, RecorderDescription& out) {
  if (!list.is_array()) return std::unexpected(std::string("commands: must be a list"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string where = "commands[" + std::to_string(i) + "]";
    const Reader r{list[i], where};
    if (auto ok = r.only({"prefix", "replies", "delay_ms", "fail", "status", "hang", "end_link",
                          "end_after_ms", "times"});
        !ok) {
      return std::unexpected(ok.error());
    }
    DescribedCommandRule rule;
    READ(r, "prefix", rule.prefix);
    if (rule.prefix.empty()) return std::unexpected(where + ".prefix: must not be empty");
    if (list[i].contains("replies")) {
      std::vector<std::string> replies;
      READ(r, "replies", replies);
      rule.replies = std::move(replies);
    }
    READ(r, "delay_ms", rule.delay_ms);
    if (const auto fail = list[i].find("fail"); fail != list[i].end()) {
      const Reader f{*fail, where + ".fail"};
      if (auto ok = f.only({"code", "message"}); !ok) return std::unexpected(ok.error());
      std::uint32_t code = 0x80004005;  // E_FAIL
      READ(f, "code", code);
      READ(f, "message", rule.fail_message);
      rule.fail_code = code;
    }
    if (list[i].contains("status")) {
      std::uint8_t status = 0;
      READ(r, "status", status);
      if (status > 3) return std::unexpected(where + ".status: must be 0 to 3");
      rule.status = status;
    }
    READ(r, "hang", rule.hang);
    READ(r, "end_link", rule.end_link);
    if (!rule.end_link.empty() && rule.end_link != "disconnected" && rule.end_link != "silent" &&
        rule.end_link != "unreachable") {
      return std::unexpected(where +
                             ".end_link: must be \"disconnected\", \"silent\" or \"unreachable\"");
    }
    if (list[i].contains("end_after_ms")) {
      std::uint32_t after = 0;
      READ(r, "end_after_ms", after);
      rule.end_after_ms = after;
    }
    READ(r, "times", rule.times);
    out.commands.push_back(std::move(rule));
  }
  return {};
}

}  // namespace

std::expected<RecorderDescription, std::string> load_recorder_description(
    const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("recorder description cannot be read");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto parsed = ::tavio::json::parse_strict(text);
  if (!parsed) return std::unexpected("recorder description: " + parsed.error().to_string());

  const Reader r{*parsed, "recorder"};
  if (auto ok = r.only({"id",
                        "name",
                        "binding_code",
                        "audio_characteristic",
                        "battery",
                        "free_mb",
                        "total_mb",
                        "firmware",
                        "usb_mode",
                        "state",
                        "current_file",
                        "wifi_ssid",
                        "wifi_password",
                        "wifi_port",
                        "sessions",
                        "files",
                        "frame_bytes",
                        "frame_interval_us",
                        "transfers_beside_replies",
                        "wifi_length_unknown",
                        "live_audio_seconds",
                        "live_frame_interval_ms",
                        "live_recordings",
                        "stop_delay_ms",
                        "self_record_after_ms",
                        "self_record_ms",
                        "firmware_image_size",
                        "firmware_image_hash",
                        "recordings_dir",
                        "short_delivery",
                        "refuse_binding",
                        "commands"});
      !ok) {
    return std::unexpected(ok.error());
  }
  RecorderDescription out;
  READ(r, "id", out.id);
  READ(r, "name", out.name);
  READ(r, "binding_code", out.binding_code);
  READ(r, "audio_characteristic", out.audio_characteristic);
  READ(r, "battery", out.battery);
  READ(r, "free_mb", out.free_mb);
  READ(r, "total_mb", out.total_mb);
  READ(r, "firmware", out.firmware);
  READ(r, "usb_mode", out.usb_mode);
  READ(r, "state", out.state);
  READ(r, "current_file", out.current_file);
  READ(r, "wifi_ssid", out.wifi_ssid);
  READ(r, "wifi_password", out.wifi_password);
  READ(r, "wifi_port", out.wifi_port);
  READ(r, "frame_bytes", out.frame_bytes);
  READ(r, "frame_interval_us", out.frame_interval_us);
  READ(r, "transfers_beside_replies", out.transfers_beside_replies);
  READ(r, "wifi_length_unknown", out.wifi_length_unknown);
  READ(r, "live_frame_interval_ms", out.live_frame_interval_ms);
  READ(r, "live_recordings", out.live_recordings);
  READ(r, "stop_delay_ms", out.stop_delay_ms);
  if (out.live_recordings != kLiveNotKept && out.live_recordings != kLiveAsFiles &&
      out.live_recordings != kLiveAsSessions) {
    return std::unexpected(
        std::string("recorder.live_recordings: must be \"\", \"files\" or \"sessions\""));
  }
  if (parsed->contains("firmware_image_size")) {
    std::uint64_t size = 0;
    READ(r, "firmware_image_size", size);
    out.firmware_image_size = size;
  }
  READ(r, "firmware_image_hash", out.firmware_image_hash);
  if (parsed->contains("self_record_after_ms")) {
    std::uint32_t after = 0;
    READ(r, "self_record_after_ms", after);
    out.self_record_after_ms = after;
  }
  READ(r, "self_record_ms", out.self_record_ms);
  READ(r, "short_delivery", out.short_delivery);
  READ(r, "refuse_binding", out.refuse_binding);
  if (const auto it = parsed->find("commands"); it != parsed->end()) {
    if (auto ok = read_command_rules(*it, out); !ok) return std::unexpected(ok.error());
  }
  std::string recordings_dir;
  READ(r, "recordings_dir", recordings_dir);
  out.recordings_dir = recordings_dir;
  double live_seconds = 0;
  READ(r, "live_audio_seconds", live_seconds);
  if (live_seconds != 0) {  // 0: no live audio
    if (auto ok = r.take_seconds("live_audio_seconds", live_seconds); !ok) {
      return std::unexpected(ok.error());
    }
    auto live = make_mp3(live_seconds, 330);
    if (!live) return std::unexpected(live.error());
    out.live_audio = std::move(*live);
  }
  const std::string code = out.binding_code.empty()
                               ? quorvelle::protocol::RecordingKeySettings::builtin().fallback_code
                               : out.binding_code;
  const bool laid_out =
      !out.recordings_dir.empty() && std::filesystem::exists(out.recordings_dir / "RECORD");
  if (const auto it = parsed->find("sessions"); it != parsed->end()) {
    if (auto ok = read_sessions(*it, code, !laid_out, out); !ok) return std::unexpected(ok.error());
  }
  if (const auto it = parsed->find("files"); it != parsed->end()) {
    if (auto ok = read_files(*it, code, !laid_out, out); !ok) return std::unexpected(ok.error());
  }
  if (!out.recordings_dir.empty()) {
    if (laid_out) {
      read_recordings(out.recordings_dir, out.files, out.sessions);
    } else {
      lay_out_recordings(out.recordings_dir, out.files, out.sessions);
    }
  }
  return out;
}

}  // namespace tavio::testing::recorder
