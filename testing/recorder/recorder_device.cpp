/*
 * Turns one write from a host into an ordered list of replies, working from an in-memory
 * description of a recorder. A write is first sorted into firmware frame or command text by
 * on_write(), and command() then matches the text against a chain of exact strings and prefixes,
 * answering directly or through the upload, recording and delete helpers. The steps share state_:
 * recordings that stop may be added to its files or sessions, and deletes take them out again. A
 * transfer spans several writes, so the announced size, the collected image, the Wi-Fi mode and
 * the pending file are kept between calls.
 */
#include "testing/recorder/recorder_device.h"

#include <cstdio>
#include <set>

#include "base/siphash.h"
#include "plugins/quorvelle/protocol/chunk_check.h"
#include "plugins/quorvelle/protocol/number_text.h"
#include "plugins/quorvelle/protocol/recording_key.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "testing/recorder/recordings_folder.h"

namespace tavio::testing::recorder {
namespace {

namespace protocol = quorvelle::protocol;

// The markers follow the payload on the data socket and are not counted in the length that
// upload_file() announces.
constexpr std::uint8_t kOldMarker[] = {0xCB, 0xCB, 0x02, 0x0F, 0x04};
constexpr std::uint8_t kNewMarker[] = {0xBA, 0x5A, 0x02, 0x8F, 0x04};

// Tells "no match" (nullopt) from "matched with nothing after it" (an empty view). The result
// points into text, so it must not outlive the buffer that text views.
std::optional<std::string_view> rest_after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

// Zero-padded to eight upper-case digits, so 0x1A2B becomes "00001A2B"; the ninth byte of the
// buffer is for the terminator.
std::string crc_text(const Bytes& bytes) {
  char out[9];
  std::snprintf(out, sizeof out, "%08X", protocol::crc32_ieee(bytes));
  return out;
}

// The prefix alone is not enough: what follows must parse as a number. Otherwise on_write() counts
// the bytes as a frame while a transfer runs.
bool is_firmware_announcement(std::string_view text) {
  const auto size = rest_after(text, "APP&OTA&");
  return size && protocol::parse_unsigned<std::uint64_t>(*size).has_value();
}

}  // namespace

Outgoing Outgoing::text(std::string_view text) {
  return {Channel::command, Bytes(text.begin(), text.end())};
}

// The binding code is read from state_, not from description, which has been moved from by then.
// This relies on state_ being declared before binding_code_ in the class, because members are
// initialised in that order.
RecorderDevice::RecorderDevice(RecorderDescription description)
    : state_(std::move(description)),
      binding_code_(state_.binding_code.empty()
                        ? protocol::RecordingKeySettings::builtin().fallback_code
                        : state_.binding_code) {}

// ota_expected_ alone decides whether a transfer runs: a valid announcement sets it and the end
// command resets it. In between, "APP&STA" is not a command but seven bytes of firmware.
std::vector<Outgoing> RecorderDevice::on_write(std::span<const std::uint8_t> value) {
  const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  // A new announcement while frames come starts the transfer over: a host that gave up half-way
  // (a cancel) says nothing else before its next attempt.
  if (ota_expected_ && text != protocol::kOtaEndCommand && !is_firmware_announcement(text)) {
    return firmware_frame(value);
  }
  return command(text);
}

// Neither the frame's size nor the running total is checked here; firmware_acceptable() compares
// the total with the announcement when the end command comes.
std::vector<Outgoing> RecorderDevice::firmware_frame(std::span<const std::uint8_t> frame) {
  ota_received_ += frame.size();
  ++ota_frames_;
  ota_image_.insert(ota_image_.end(), frame.begin(), frame.end());
  // The count is raised before this test, so a limit of 2 rejects on the second frame. The limit
  // is dropped once used, which lets a later transfer through, while ota_rejected_ stays set so
  // that the end command of this transfer is refused as well.
  if (ota_reject_after_ && ota_frames_ == *ota_reject_after_) {
    ota_reject_after_.reset();
    ota_rejected_ = true;
    return {Outgoing::text("MCU&OT&ERR")};
  }
  // Frames 16, 32, 48 and so on are acknowledged with the running count; the others get no reply.
  // A rejection on such a frame takes the place of its acknowledgement.
  if (ota_frames_ % 16 != 0) return {};
  return {Outgoing::text("MCU&OTA&" + std::to_string(ota_frames_))};
}

// Must run before the end command clears ota_expected_ and ota_image_, since both are read here.
// Without an announced transfer the answer is false.
bool RecorderDevice::firmware_acceptable() const {
  if (!ota_expected_ || *ota_expected_ != ota_received_ || ota_rejected_) return false;
  // Size and hash are checked just when the description gives them; otherwise any image of the
  // announced length will do.
  if (state_.firmware_image_size && *state_.firmware_image_size != ota_image_.size()) return false;
  if (!state_.firmware_image_hash.empty()) {
    // Sixteen lower-case digits with leading zeros, plus the terminator. The comparison is between
    // texts, so the described hash has to be written in the same form.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(
                      siphash13_64(0, 0, std::span<const std::uint8_t>(ota_image_))));
    if (state_.firmware_image_hash != hash) return false;
  }
  return true;
}

// Appends the payload to out in the shape its channel needs: one piece plus an end marker for the
// data socket, a run of frames for the audio channel. The size announcement is the caller's and is
// made from the full length.
void RecorderDevice::add_data(std::vector<Outgoing>& out, Outgoing::Channel channel,
                              const Bytes& bytes) const {
  // The comparison keeps the unsigned subtraction from wrapping: 10 bytes with 3 missing deliver
  // 7, and with 12 missing deliver none.
  const std::size_t deliver = bytes.size() > short_by_ ? bytes.size() - short_by_ : 0;
  if (channel == Outgoing::Channel::wifi_data) {
    Bytes data(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(deliver));
    // The marker goes on after the cut, so a shortened transfer still ends with it. With
    // EndMarker::none the data just stops.
    if (end_marker_ == EndMarker::old_marker)
      data.insert(data.end(), std::begin(kOldMarker), std::end(kOldMarker));
    if (end_marker_ == EndMarker::new_marker)
      data.insert(data.end(), std::begin(kNewMarker), std::end(kNewMarker));
    out.push_back({channel, std::move(data)});
    return;
  }
  // A described size of 0 means 180. The replacement is needed because a step of 0 would keep the
  // loop below from ever advancing.
  const std::size_t frame = state_.frame_bytes == 0 ? 180 : state_.frame_bytes;
  // 400 bytes in frames of 180 go out as 180, 180 and 40. When nothing is to be delivered, no
  // frame is added.
  for (std::size_t at = 0; at < deliver; at += frame) {
    const std::size_t n = std::min(frame, deliver - at);
    out.push_back({channel, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(at + n))});
  }
}

// The pointer goes into state_.sessions, so adding or erasing a session can leave it dangling. Use
// it at once and do not keep it.
ChunkedSession* RecorderDevice::find_session(std::string_view date, std::string_view id) {
  for (auto& session : state_.sessions) {
    if (session.date == date && session.id == id) return &session;
  }
  return nullptr;
}

// Announces a stored file and, outside Wi-Fi mode, sends it straight away. The bytes are also
// copied into wifi_pending_, so a later switch can send them even if the file has been deleted
// meanwhile.
std::vector<Outgoing> RecorderDevice::upload_file(std::string_view directory,
                                                  std::string_view name) {
  for (const auto& file : state_.files) {
    if (file.directory != directory || file.name != name) continue;
    std::vector<Outgoing> out;
    const auto size = std::to_string(file.stored.size());
    // The request stays the current one: "APP&U&WIFI" sends it over the data socket. With the
    // hotspot up, a request is a Wi-Fi one from the start: its length alone.
    wifi_pending_ = file.stored;
    if (wifi_transfer_ || hotspot_on_) {
      // The bytes wait in wifi_pending_ for the switch command. A description may ask for a length
      // of "0" here, although the file has content.
      return {Outgoing::text("MCU&U&LEN&" + (state_.wifi_length_unknown ? "0" : size))};
    }
    // The size is that of the whole file, even when short_by_ makes add_data() deliver less; the
    // host can see the gap between this number and what came before "MCU&OFF".
    out.push_back(Outgoing::text("MCU&U&" + size));
    add_data(out, Outgoing::Channel::audio, file.stored);
    out.push_back(Outgoing::text("MCU&OFF"));
    return out;
  }
  // A file that is not found looks like an empty upload, with size 0 and the closing text, and not
  // like an error.
  return {Outgoing::text("MCU&U&0"), Outgoing::text("MCU&OFF")};
}

// Chunks go over the audio channel whatever the Wi-Fi state is, and they leave wifi_pending_
// alone.
std::vector<Outgoing> RecorderDevice::upload_chunk(std::string_view date, std::string_view session,
                                                   std::string_view file) {
  if (auto* s = find_session(date, session)) {
    for (const auto& chunk : s->chunks) {
      if (chunk.file != file) continue;
      std::vector<Outgoing> out{
          Outgoing::text("MCU&U_CHUNK&" + std::to_string(chunk.stored.size()))};
      add_data(out, Outgoing::Channel::audio, chunk.stored);
      // The checksum covers the whole stored chunk, not what add_data() delivered, so a short
      // delivery does not match it.
      out.push_back(Outgoing::text("MCU&CRC&" + crc_text(chunk.stored)));
      return out;
    }
  }
  return {Outgoing::text("MCU&U_CHUNK&ERR")};
}

// Each call uses up a number, so it belongs to the start of a recording and not to a query. The
// layouts made here are the ones keep_live_recording() takes apart again.
std::string RecorderDevice::next_live_name() {
  ++recordings_started_;
  if (state_.live_recordings == kLiveNotKept) {
    char name[32];
    std::snprintf(name, sizeof name, "REC%04u.mp3", recordings_started_);
    return name;
  }
  // The recorder names a recording by its clock; without one, by a fixed moment.
  std::string stamp = clock_ && clock_->size() == 14 ? *clock_ : "20240105093000";
  // Two recordings within one second of the clock still get names of their own.
  auto time = std::stoul(stamp.substr(8)) + recordings_started_ - 1;
  char stem[32];
  // With the clock at 20250314101500 the first recording gets 20250314_101500 and the second
  // 20250314_101501. The remainder holds the last part to six digits, which keeps the stem at
  // exactly 15 characters.
  std::snprintf(stem, sizeof stem, "%s_%06lu", stamp.substr(0, 8).c_str(), time % 1000000);
  return state_.live_recordings == kLiveAsSessions ? "sess_" + std::string(stem) + ".mp3"
                                                   : std::string(stem) + ".mp3";
}

// Gets the date and the session id back out of current_file, so it has to run before that name is
// cleared. The recording is added to state_ and nothing is written to recordings_dir here.
void RecorderDevice::keep_live_recording() {
  // A description can start out with a current file of its own; a name shorter than a 15-character
  // stem cannot be cut up below.
  if (state_.live_recordings == kLiveNotKept || state_.current_file.size() < 15) return;
  const bool session = state_.live_recordings == kLiveAsSessions;
  // For a session the five characters of "sess_" are skipped, so "sess_20250314_101500.mp3" gives
  // "20250314_101500".
  const std::string stem = state_.current_file.substr(session ? 5 : 0, 15);
  // "20250314_101500" becomes "2025-03-14", which serves as the session's date or the file's
  // directory.
  const std::string date = stem.substr(0, 4) + "-" + stem.substr(4, 2) + "-" + stem.substr(6, 2);
  if (session) {
    state_.sessions.push_back({date, stem, {{"000001.mp3", state_.live_audio}}});
  } else {
    state_.files.push_back({date, state_.current_file, state_.live_audio});
  }
}

// State 1 is recording, 2 is paused and 0 is idle. The name is fixed at the start, because the
// reply, the file-name query and the kept recording share it.
std::vector<Outgoing> RecorderDevice::start_recording() {
  state_.state = 1;
  state_.current_file = next_live_name();
  state_.current_duration_secs = 0;
  return {Outgoing::text("MCU&STA&" + state_.current_file)};
}

std::vector<Outgoing> RecorderDevice::stop_recording() {
  // Keeping comes first because it needs current_file. A stop while idle keeps nothing but is
  // still answered with "MCU&STO".
  if (state_.state != 0) keep_live_recording();
  state_.state = 0;
  state_.current_file.clear();
  return {Outgoing::text("MCU&STO")};
}

std::vector<Outgoing> RecorderDevice::press_record() {
  // A paused recording counts as running, so the button neither resumes it nor starts another.
  if (state_.state != 0) return {};
  return start_recording();
}

std::vector<Outgoing> RecorderDevice::press_stop() {
  if (state_.state == 0) return {};
  return stop_recording();
}

// The first match wins, so the order matters: the exact Wi-Fi switch has to be tested before the
// "APP&U&" prefix, which it also begins with. Text that matches nothing gets no reply.
std::vector<Outgoing> RecorderDevice::command(std::string_view text) {
  using protocol::split_fields;
  if (const auto code = rest_after(text, protocol::kBindPrefix)) {
    // The flag is assigned on each attempt, so a wrong code also ends a binding that was accepted
    // earlier.
    bound_ = !refuse_binding_ && *code == binding_code_;
    return {Outgoing::text(bound_ ? protocol::kBindAccepted : protocol::kBindRefused)};
  }
  if (const auto stamp = rest_after(text, "APP&T&")) {
    // The stamp is stored as it comes; next_live_name() checks its length when it needs it.
    clock_ = std::string(*stamp);
    return {};
  }
  if (text == protocol::kFirmwareCommand) return {Outgoing::text("MCU&FW&" + state_.firmware)};
  if (text == protocol::kFileNameCommand) {
    if (state_.current_file.empty()) return {Outgoing::text("MCU&FNAME&")};
    return {Outgoing::text("MCU&FNAME&" + state_.current_file + "&" +
                           std::to_string(state_.current_duration_secs))};
  }
  if (text == protocol::kStateCommand)
    return {Outgoing::text("MCU&STE&" + std::to_string(state_.state))};
  if (text == protocol::kBatteryCommand)
    return {Outgoing::text("MCU&BAT&" + std::to_string(state_.battery))};
  if (text == protocol::kUsbModeQuery)
    return {Outgoing::text(state_.usb_mode ? "MCU&USB&1" : "MCU&USB&0")};
  if (text == protocol::kStorageCommand) {
    return {Outgoing::text("MCU&SPA&" + std::to_string(state_.free_mb) + "&" +
                           std::to_string(state_.total_mb))};
  }
  if (text == protocol::kStartCommand) return start_recording();
  if (text == protocol::kPauseCommand) {
    state_.state = 2;
    return {Outgoing::text("MCU&PAU")};
  }
  if (text == protocol::kResumeCommand) {
    state_.state = 1;
    return {Outgoing::text("MCU&RESU")};
  }
  if (text == protocol::kStopCommand) return stop_recording();
  if (text == "APP&USB&1" || text == "APP&USB&0") {
    state_.usb_mode = text.back() == '1';
    return {Outgoing::text(state_.usb_mode ? "MCU&USB&1" : "MCU&USB&0")};
  }
  if (text == protocol::kBleResetCommand) {
    // The link's end is a reply of its own kind without bytes, and the binding does not survive
    // it.
    bound_ = false;
    return {{Outgoing::Channel::end_link, {}}};
  }
  if (text == protocol::kListDirsCommand) {
    // The set merges file directories with session dates, so a name used by both is listed and
    // counted once, and the order is sorted whatever the order of the recordings.
    std::set<std::string> dirs;
    for (const auto& file : state_.files) dirs.insert(file.directory);
    for (const auto& session : state_.sessions) dirs.insert(session.date);
    std::vector<Outgoing> out;
    for (const auto& dir : dirs) out.push_back(Outgoing::text("MCU&DIRS&" + dir));
    out.push_back(Outgoing::text("MCU&DIRS_SUM&" + std::to_string(dirs.size())));
    return out;
  }
  if (const auto dir = rest_after(text, "APP&LIST&")) {
    std::vector<Outgoing> files;
    for (const auto& file : state_.files) {
      if (file.directory != *dir) continue;
      files.push_back(Outgoing::text("MCU&F&" + file.directory + "&" + file.name + "&" +
                                     std::to_string(file.stored.size())));
    }
    char count[8];
    // The count must go out ahead of the entries, which is why they are collected first. It stays
    // three digits wide: 7 gives "007" and 1200 gives "999", though the entries themselves are not
    // cut.
    std::snprintf(count, sizeof count, "%03zu", std::min<std::size_t>(files.size(), 999));
    std::vector<Outgoing> out{Outgoing::text(std::string("MCU&LIST&") + count)};
    out.insert(out.end(), files.begin(), files.end());
    return out;
  }
  if (text == protocol::wifi_transfer_command()) {
    wifi_transfer_ = true;
    std::vector<Outgoing> out{Outgoing::text("MCU&U&WIFI")};
    // The pending request is sent once and then forgotten, so repeating the switch gives just the
    // text reply.
    if (wifi_pending_) add_data(out, Outgoing::Channel::wifi_data, *wifi_pending_);
    wifi_pending_.reset();
    return out;
  }
  if (const auto rest = rest_after(text, "APP&U&")) {
    const auto fields = split_fields(*rest);
    if (fields.size() == 2) return upload_file(fields[0], fields[1]);
    return {};
  }
  if (const auto rest = rest_after(text, "APP&D&")) {
    const auto fields = split_fields(*rest);
    // The field count sits in the loop condition, so fields[0] and fields[1] are not touched
    // unless both exist; a malformed request ends in the error reply.
    for (auto it = state_.files.begin(); fields.size() == 2 && it != state_.files.end(); ++it) {
      if (it->directory == fields[0] && it->name == fields[1]) {
        // The copy on disk goes first because its path comes from the entry, and erasing makes the
        // iterator invalid. Returning right after the erase is what allows erasing inside this
        // loop.
        if (!state_.recordings_dir.empty())
          remove_recording_file(state_.recordings_dir, it->directory, it->name);
        state_.files.erase(it);
        return {Outgoing::text("MCU&D")};
      }
    }
    return {Outgoing::text("MCU&D&ERR")};
  }
  if (text == protocol::kAfterDeleteCommand) return {};
  if (text == protocol::kWifiOnCommand) {
    radio_on_ = true;
    return {Outgoing::text("MCU&WIFIO")};
  }
  if (text == protocol::kWifiCredentialsCommand) {
    // Asking for the credentials is what brings the hotspot up; the Wi-Fi-on command does not
    // change this flag.
    hotspot_on_ = true;
    return {Outgoing::text("MCU&WIFI&" + state_.wifi_ssid + "&" + state_.wifi_password)};
  }
  if (text == protocol::kWifiStatusCommand) {
    return {Outgoing::text(hotspot_on_ ? "MCU&WIFIS&2" : "MCU&WIFIS&0")};
  }
  if (text == protocol::kWifiCloseCommand) {
    // With this flag and wifi_transfer_ both cleared, upload_file() serves requests over the audio
    // channel again.
    hotspot_on_ = false;
    radio_on_ = false;
    wifi_transfer_ = false;
    return {Outgoing::text("MCU&WIFIC")};
  }
  if (const auto size = rest_after(text, "APP&OTA&")) {
    // A size that does not parse leaves this empty: the reply is an error and later writes are
    // still read as commands.
    ota_expected_ = protocol::parse_unsigned<std::uint64_t>(*size);
    ota_received_ = 0;
    ota_frames_ = 0;
    ota_image_.clear();
    ota_rejected_ = false;
    return {Outgoing::text(ota_expected_ ? "MCU&OTA" : "MCU&OT&ERR")};
  }
  if (text == protocol::kOtaEndCommand) {
    // The verdict is taken before the resets below, which wipe what it is based on. The byte count
    // is left standing, so firmware_bytes_received() still answers after the end.
    const bool complete = firmware_acceptable();
    ota_expected_.reset();
    ota_image_.clear();
    return {Outgoing::text(complete ? "MCU&OT&OVER" : "MCU&OT&ERR")};
  }
  if (const auto date = rest_after(text, "APP&LIST_SESS&")) {
    std::vector<Outgoing> out;
    std::uint64_t total = 0;
    std::uint32_t count = 0;
    for (const auto& session : state_.sessions) {
      if (session.date != *date) continue;
      out.push_back(Outgoing::text("MCU&SESS&" + session.date + "&" + session.id));
      ++count;
      for (const auto& chunk : session.chunks) total += chunk.stored.size();
    }
    // The summary also comes for a date without sessions, as "0&0", so the host has a last line to
    // wait for.
    out.push_back(Outgoing::text("MCU&SESS_SUM&" + std::string(*date) + "&" +
                                 std::to_string(count) + "&" + std::to_string(total)));
    return out;
  }
  if (const auto rest = rest_after(text, "APP&LIST_CHUNK&")) {
    const auto fields = split_fields(*rest);
    if (fields.size() != 2) return {};
    std::vector<Outgoing> out;
    std::uint64_t total = 0;
    std::uint32_t count = 0;
    // An unknown session is not an error here: it gives the summary alone, with both totals 0.
    if (const auto* session = find_session(fields[0], fields[1])) {
      for (const auto& chunk : session->chunks) {
        out.push_back(Outgoing::text("MCU&CHUNK&" + session->date + "&" + session->id + "&" +
                                     chunk.file + "&" + std::to_string(chunk.stored.size())));
        ++count;
        total += chunk.stored.size();
      }
    }
    out.push_back(Outgoing::text("MCU&CHUNK_SUM&" + std::string(fields[0]) + "&" +
                                 std::string(fields[1]) + "&" + std::to_string(count) + "&" +
                                 std::to_string(total)));
    return out;
  }
  if (const auto rest = rest_after(text, "APP&U_CHUNK&")) {
    const auto fields = split_fields(*rest);
    if (fields.size() != 3) return {Outgoing::text("MCU&U_CHUNK&ERR")};
    return upload_chunk(fields[0], fields[1], fields[2]);
  }
  if (const auto rest = rest_after(text, "APP&D_SESS&")) {
    const auto fields = split_fields(*rest);
    if (fields.size() != 2) return {};
    // The tail repeats the requested date and id in either outcome. It is built from the request
    // and not from the entry, so it is still valid after the erase.
    const std::string tail = std::string(fields[0]) + "&" + std::string(fields[1]);
    for (auto it = state_.sessions.begin(); it != state_.sessions.end(); ++it) {
      if (it->date == fields[0] && it->id == fields[1]) {
        if (!state_.recordings_dir.empty())
          remove_recording_session(state_.recordings_dir, it->date, it->id);
        state_.sessions.erase(it);
        return {Outgoing::text("MCU&D_SESS&OK&" + tail)};
      }
    }
    return {Outgoing::text("MCU&D_SESS&ERR&" + tail)};
  }
  return {};
}

}  // namespace tavio::testing::recorder
