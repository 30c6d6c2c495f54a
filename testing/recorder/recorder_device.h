#pragma once
// The recorder's behaviour as a pure state machine: one command text in, the replies out, in
// order (texts on the command-notify characteristic, bytes on the audio-notify characteristic,
// bytes on the Wi-Fi data socket, or the end of the link). No clock, no link, no thread: the
// emulator paces and delivers what this gives.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testing/recorder/recorder_description.h"

namespace tavio::testing::recorder {

struct Outgoing {
  enum class Channel { command, audio, wifi_data, end_link };
  Channel channel = Channel::command;
  Bytes bytes;

  static Outgoing text(std::string_view text);
  std::string_view as_text() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
};

// The two end markers of the Wi-Fi data socket.
enum class EndMarker { old_marker, new_marker, none };

class RecorderDevice {
 public:
  explicit RecorderDevice(RecorderDescription description);

  // A write to the write characteristic. Texts are commands; while a firmware transfer runs,
  // anything but "APP&OT&OVER" is a frame.
  std::vector<Outgoing> on_write(std::span<const std::uint8_t> value);

  const RecorderDescription& state() const { return state_; }
  const std::string& binding_code() const { return binding_code_; }
  bool bound() const { return bound_; }
  bool wifi_transfer() const { return wifi_transfer_; }
  std::optional<std::string> clock() const { return clock_; }
  std::uint64_t firmware_bytes_received() const { return ota_received_; }

  // Scripting.
  void refuse_binding(bool refuse) { refuse_binding_ = refuse; }
  // Uploads announce their full size and then deliver this many bytes fewer.
  void short_delivery(std::size_t missing_bytes) { short_by_ = missing_bytes; }
  void set_end_marker(EndMarker marker) { end_marker_ = marker; }
  void set_battery(std::uint8_t level) { state_.battery = level; }
  void add_session(ChunkedSession session) { state_.sessions.push_back(std::move(session)); }
  // The next firmware transfer is rejected ("MCU&OT&ERR") once this many frames have come.
  void reject_firmware_after(std::uint64_t frames) { ota_reject_after_ = frames; }
  // The recorder's own button: a recording starts ("MCU&STA&<name>") or stops ("MCU&STO") as
  // the app's commands would make it. Nothing when it already is in that state.
  std::vector<Outgoing> press_record();
  std::vector<Outgoing> press_stop();

 private:
  std::vector<Outgoing> command(std::string_view text);
  std::vector<Outgoing> firmware_frame(std::span<const std::uint8_t> frame);
  // All announced bytes came, nothing was rejected, and the image is the one described.
  bool firmware_acceptable() const;
  std::vector<Outgoing> upload_file(std::string_view directory, std::string_view name);
  std::vector<Outgoing> upload_chunk(std::string_view date, std::string_view session,
                                     std::string_view file);
  void add_data(std::vector<Outgoing>& out, Outgoing::Channel channel, const Bytes& bytes) const;
  ChunkedSession* find_session(std::string_view date, std::string_view id);
  // The name of a recording that starts now, and what stays on the recorder when it stops.
  std::string next_live_name();
  void keep_live_recording();
  std::vector<Outgoing> start_recording();
  std::vector<Outgoing> stop_recording();

  RecorderDescription state_;
  std::string binding_code_;
  bool bound_ = false;
  bool refuse_binding_ = false;
  // Wi-Fi mode (also while the hotspot is up): a file request is answered by its length alone,
  // and "APP&U&WIFI" sends the current request's bytes over the data socket.
  bool wifi_transfer_ = false;
  std::optional<Bytes> wifi_pending_;
  bool hotspot_on_ = false;
  bool radio_on_ = false;
  std::size_t short_by_ = 0;
  EndMarker end_marker_ = EndMarker::new_marker;
  std::optional<std::string> clock_;
  std::optional<std::uint64_t> ota_expected_;
  std::uint64_t ota_received_ = 0;
  std::uint64_t ota_frames_ = 0;
  Bytes ota_image_;
  bool ota_rejected_ = false;
  std::optional<std::uint64_t> ota_reject_after_;
  std::uint32_t recordings_started_ = 0;
};

}  // namespace tavio::testing::recorder
