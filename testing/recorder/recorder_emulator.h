#pragma once
// The recorder emulator: a simulated peripheral (platform/ble/sim) that speaks the recorder's
// protocol (RecorderDevice), delivers its replies in order and paces its data notifications,
// streams live audio while it records, serves its Wi-Fi data socket on loopback and lays out its
// USB volume in a folder.
//
// Scripting hooks, for the tests of every device Part: per-command rules (other replies or
// silence, a delay, a failed, refused or hung write, the end of the link after it), a refused
// binding code, unsolicited texts and audio, a short upload, the end of the link in each of its
// ways, and a log of every write in order.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/sim/peripheral_model.h"
#include "runtime/clock.h"
#include "runtime/mpsc.h"
#include "testing/recorder/recorder_device.h"
#include "testing/recorder/wifi_data_server.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::testing::recorder {

namespace ble = platform::ble;

struct WriteRecord {
  ble::Uuid characteristic;
  Bytes value;
  ble::WriteOption option = ble::WriteOption::with_response;
  std::string text() const { return {value.begin(), value.end()}; }
};

// One recording as its live audio went out, for the tests that follow each frame to where it
// ended up.
struct LiveRecording {
  std::string name;
  // The frames sent while a link was open, by their number in the live audio (the frame at byte
  // n * frame_bytes is frame n).
  std::vector<std::uint64_t> frames_on_link;
  std::uint64_t frames_off_link = 0;
  bool ended = false;
};

struct CommandRule {
  // Applies to writes whose text starts with this.
  std::string prefix;
  // Replies instead of the recorder's own; an empty list is silence.
  std::optional<std::vector<std::string>> replies;
  // The replies come this much later (past a caller's limit, if so chosen).
  runtime::Duration delay{};
  // The write itself: fails with this error, completes with this status, or never completes.
  std::optional<ble::PlatformError> fail;
  std::optional<ble::GattStatus> status;
  bool hang = false;
  // The link ends after the write (and after its replies, or `end_after` after the write).
  std::optional<ble::sim::LinkEnd> end_link;
  std::optional<runtime::Duration> end_after;
  // How many writes it applies to; -1: all.
  int times = -1;

  static CommandRule when(std::string prefix) {
    CommandRule rule;
    rule.prefix = std::move(prefix);
    return rule;
  }
  CommandRule& reply(std::vector<std::string> texts) {
    replies = std::move(texts);
    return *this;
  }
  CommandRule& silent() { return reply({}); }
  CommandRule& after(runtime::Duration by) {
    delay = by;
    return *this;
  }
  CommandRule& failing(ble::PlatformError error) {
    fail = std::move(error);
    return *this;
  }
  CommandRule& with_status(ble::GattStatus gatt_status) {
    status = gatt_status;
    return *this;
  }
  CommandRule& hanging() {
    hang = true;
    return *this;
  }
  CommandRule& then_end(ble::sim::LinkEnd how) {
    end_link = how;
    return *this;
  }
  CommandRule& only(int count) {
    times = count;
    return *this;
  }
};

class RecorderEmulator final : public ble::sim::PeripheralModel,
                               public std::enable_shared_from_this<RecorderEmulator> {
 public:
  // Replies are delivered by a task on `runtime`, which must outlive the emulator's use.
  static std::shared_ptr<RecorderEmulator> create(runtime::Runtime& runtime,
                                                  RecorderDescription description);
  ~RecorderEmulator() override;

  // Scripting. A later rule for the same write wins.
  void on_command(CommandRule rule);
  void refuse_binding(bool refuse);
  void short_delivery(std::size_t missing_bytes);
  void set_end_marker(EndMarker marker);
  void set_battery(std::uint8_t level);
  // Rejects the next firmware transfer once this many frames have come.
  void reject_firmware_after(std::uint64_t frames);
  // Unsolicited notifications, queued behind the replies already on their way.
  void send_text(std::string_view text);
  void send_audio(Bytes bytes);
  // Ends the open link now, in one of its ways.
  void end_link(ble::sim::LinkEnd how);
  // The recorder's own button: starts or stops a recording and tells the app, as the recorder
  // does when someone presses it.
  void press_record();
  void press_stop();

  // What happened.
  std::vector<WriteRecord> writes() const;
  // The texts written to the write characteristic, in order.
  std::vector<std::string> commands() const;
  // Every recording made since the emulator was created, in the order they began; a start
  // while recording begins a new one under the new name.
  std::vector<LiveRecording> live_recordings() const;
  bool link_open() const;
  bool bound() const;
  RecorderDescription state() const;

  // The Wi-Fi data socket, started on first use: "127.0.0.1:<port>".
  std::string wifi_endpoint();
  // The port the description asks for (0: any).
  std::uint16_t wifi_port() const { return wifi_port_; }
  std::size_t wifi_clients_accepted() const;
  // Zero until the data socket has started.
  WifiSendCost wifi_send_cost() const;
  // Breaks off the next transfer on the data socket (started if need be), one cut per file.
  void cut_wifi_transfer(WifiCut cut);
  // The USB volume: RECORD/<directory>/<file> for the recordings and
  // RECORD/<date>/sess_<id>/<chunk> for the chunked sessions, as stored.
  void lay_out_usb_volume(const std::filesystem::path& root) const;

  // PeripheralModel.
  ble::sim::Advertisement advertisement() const override;
  std::vector<ble::sim::ServiceSpec> services() const override;
  void link_opened(std::shared_ptr<ble::sim::LinkPort> port) override;
  boost::asio::awaitable<ble::PlatformResult<ble::GattStatus>> on_write(
      ble::Uuid characteristic, Bytes value, ble::WriteOption option) override;
  void link_closed() override;

  struct Delivery;

 private:
  RecorderEmulator(runtime::Runtime& runtime, RecorderDescription description);
  std::optional<CommandRule> rule_for(std::string_view text);
  // `transfer`: part of a Bluetooth LE file transfer (its own lane when transfers stream
  // beside the replies).
  void queue(Outgoing out, runtime::Duration delay, bool transfer = false);
  // The transfer lane's items queued before the last switch to Wi-Fi are dropped.
  bool superseded(const Delivery& delivery) const;
  static boost::asio::awaitable<void> pump(std::weak_ptr<RecorderEmulator> self,
                                           runtime::mpsc::Receiver<Delivery> deliveries);
  void deliver(Delivery delivery);
  // Starts the live audio when a recording has just started or resumed.
  void follow_recording(std::uint8_t state_before);
  static boost::asio::awaitable<void> live_feed(std::weak_ptr<RecorderEmulator> self,
                                                std::uint64_t generation);
  // The app's stop, acted on `after` it came: its reply follows the last live frame.
  static boost::asio::awaitable<void> stop_later(std::weak_ptr<RecorderEmulator> self, Bytes stop,
                                                 runtime::Duration after);
  // Under mu_: a recording that streamed has ended; says what it streamed, for the tests that
  // align a session's audio against it.
  void note_live_end(std::uint8_t state_before);
  // Under mu_: the recording log follows the recorder's state after a command or a button.
  void note_recording(const std::string& file_before);
  void press(bool record);
  static boost::asio::awaitable<void> end_link_later(std::weak_ptr<RecorderEmulator> self,
                                                     ble::sim::LinkEnd how,
                                                     runtime::Duration after);
  // The description's recording on the recorder itself, once the app has bound to it.
  static boost::asio::awaitable<void> record_by_itself(std::weak_ptr<RecorderEmulator> self,
                                                       runtime::Duration after,
                                                       runtime::Duration length);

  runtime::Runtime& runtime_;
  const std::string id_;
  const std::optional<std::string> name_;
  const bool audio_characteristic_;
  const runtime::Duration frame_interval_;
  const std::uint16_t wifi_port_;
  mutable std::mutex mu_;
  RecorderDevice device_;
  std::vector<CommandRule> rules_;
  std::vector<WriteRecord> writes_;
  std::weak_ptr<ble::sim::LinkPort> port_;
  std::unique_ptr<WifiDataServer> wifi_;
  std::optional<runtime::mpsc::Sender<Delivery>> deliveries_;
  // Only with transfers beside the replies.
  std::optional<runtime::mpsc::Sender<Delivery>> transfer_deliveries_;
  std::uint64_t transfer_generation_ = 1;
  const Bytes live_audio_;
  const std::size_t live_frame_bytes_;
  const runtime::Duration live_interval_;
  std::uint64_t live_generation_ = 0;
  std::size_t live_at_ = 0;
  // The current recording's live frames: where in the audio it began, and how many went out.
  std::size_t live_first_frame_ = 0;
  std::uint64_t live_frames_sent_ = 0;
  std::vector<LiveRecording> live_log_;
  // Held from a live frame's taking to its notification, so that a delayed stop's reply cannot
  // overtake a frame taken before it.
  std::mutex live_mu_;
  const runtime::Duration stop_delay_;
  const std::optional<std::uint32_t> self_record_after_ms_;
  const std::uint32_t self_record_ms_;
  bool self_record_scheduled_ = false;
};

}  // namespace tavio::testing::recorder
