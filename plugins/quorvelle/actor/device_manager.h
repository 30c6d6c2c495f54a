#pragma once
// The device-manager actor: one task that owns everything the device manager knows and does,
// takes one message (or monitor signal) at a time and runs its handler to the end before it
// takes the next. Other tasks reach it only through its queue and the monitor's signals.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ble/ble_platform.h"
#include "plugins/quorvelle/actor/active_connection.h"
#include "plugins/quorvelle/actor/actor_liveness.h"
#include "plugins/quorvelle/actor/battery_reply_stamp.h"
#include "plugins/quorvelle/actor/device_manager_command.h"
#include "plugins/quorvelle/actor/device_monitor_link.h"
#include "plugins/quorvelle/actor/device_state.h"
#include "plugins/quorvelle/actor/ota_coordinator.h"
#include "plugins/quorvelle/actor/recorder_guard.h"
#include "plugins/quorvelle/actor/shared_device_state.h"
#include "plugins/quorvelle/actor/stream_processor_handle.h"
#include "plugins/quorvelle/crypto/keychain.h"
#include "runtime/cancellation_token.h"
#include "runtime/clock.h"
#include "runtime/join_handle.h"
#include "runtime/mpsc.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::quorvelle {

inline constexpr std::size_t kActorQueueCapacity = 64;

// What links to the recorder are made of: the Bluetooth LE platform they are opened on, and the
// credential store's entries (binding code, last device).
struct DeviceLinks {
  platform::ble::BlePlatform ble;
  std::shared_ptr<DeviceKeychain> keychain;
  // Where downloaded recordings are written.
  std::filesystem::path offline_cache_dir;
  // Runs each admitted firmware update (the actor's `ota_coordinator`).
  OtaCoordinatorBody firmware_update = {};
};

// Opens links in place of the Bluetooth LE platform. With one installed, a connect stores
// nothing in the credential store and waits out no cooldown. The product installs none.
class TransportFactory {
 public:
  virtual ~TransportFactory() = default;
  virtual ble::AsyncResult<ble::BleTransport> connect(std::string device_id) = 0;
};

// What the supervisor hands every actor instance.
struct ActorContext {
  SharedDeviceState state;
  StreamProcessorHandle stream_processor;
  std::shared_ptr<std::atomic<bool>> reconnect_abort;
  std::shared_ptr<std::atomic<std::uint64_t>> stopped_scan_generation;
  DeviceLinks links;
  std::shared_ptr<TransportFactory> transport_factory;
  // Runs one firmware update; without one a start is refused as not implemented.
  OtaCoordinatorBody ota_coordinator = {};
  // Where the instance's long handlers show their supervisor that they are still working.
  ActorLiveness liveness = {};
  // Whether the recorder can serve a download: shared by every instance, so the Wi-Fi holds and
  // the recorder's reports outlive a replaced one.
  std::shared_ptr<RecorderGuard> recorder_guard = std::make_shared<RecorderGuard>();
};

inline constexpr std::chrono::seconds kConnectTimeLimit{60};
inline constexpr std::chrono::seconds kBindTimeLimit{8};
inline constexpr std::chrono::seconds kPostFailureCooldown{30};
inline constexpr std::chrono::seconds kPostDisconnectCooldown{5};
inline constexpr std::chrono::seconds kHealthPingTimeLimit{5};
inline constexpr std::uint32_t kDeviceUnreachableThreshold = 3;

// The binding code as a connect takes it: the stored rule (16 ASCII bytes once trimmed), and
// no "&" or control byte inside, since the code is spliced unescaped into "APP&SK&". Gives the
// trimmed text; the link itself uses the code exactly as given.
std::expected<std::string, QuorvelleError> validate_binding_code(std::string_view code);

class DeviceManager {
 public:
  DeviceManager(ActorContext context, ActorQueueSender actor_tx);
  // An instance that ends (aborted by its supervisor included) cancels the firmware update it
  // started: nothing would be left to account for it.
  ~DeviceManager();
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  // The wait loop; returns only when the command queue closes, which cannot happen while this
  // record holds `actor_tx`.
  boost::asio::awaitable<void> run(ActorQueueReceiver commands);

  // Hands a clone of `state` changed by the caller to the publication channel.
  void publish(DeviceState next);
  // Records a failed attempt: Disconnected, the error's text, no device id.
  void publish_error(const QuorvelleError& error);
  void publish_error_message(std::string message);

  const DeviceState& state() const { return state_; }

  // Connect on the user's choice of recorder (intent FirstPair): the device id and the
  // recorder's name.
  boost::asio::awaitable<std::expected<ConnectReply, QuorvelleError>> handle_connect(
      std::string device_id, std::string binding_code);
  // One attempt to connect, bind, initialise and watch the recorder. On failure the link, if
  // any, is closed, and the cooldowns, adapter and not-found streak are brought up to date;
  // only a FirstPair failure is published. `discovered` is held until the attempt ends.
  boost::asio::awaitable<std::expected<void, QuorvelleError>> connect_attempt(
      std::string device_id, std::string binding_code, ConnectIntent intent,
      std::shared_ptr<platform::ble::Peripheral> discovered = nullptr);
  // Closes the link on request; always succeeds.
  boost::asio::awaitable<void> disconnect();
  // The post-connect queries (firmware, file name, state, battery, USB mode, storage) 100 ms
  // apart, then the recorder's clock unless a firmware update runs. Answers come later.
  boost::asio::awaitable<void> send_post_connect_init();
  // A file-transfer manager over a shared copy of the live transport.
  std::expected<std::shared_ptr<SyncManager>, QuorvelleError> make_sync_manager() const;

  // The cached adapter, or the first adapter of a newly opened Bluetooth LE manager.
  boost::asio::awaitable<std::expected<std::shared_ptr<platform::ble::Adapter>, QuorvelleError>>
  request_bluetooth_permission();
  // Lists the recorders advertising nearby, each once, in the order they first matched, and
  // reports each at once to `sink`. Ends at the deadline, the event stream's end, or a stop for
  // `generation`. Without a live link it publishes Scanning, then Disconnected.
  boost::asio::awaitable<std::expected<std::vector<DiscoveredDevice>, QuorvelleError>> scan_start(
      std::optional<DiscoverySink> sink, std::uint64_t generation, runtime::Duration duration);
  // The clean-up after a reconnect request ran out of time: scan stopped (at most 5 s), monitor
  // and link ended, adapter dropped, Disconnected published.
  boost::asio::awaitable<void> stop_scan();
  bool has_adapter() const { return adapter_ != nullptr; }

  // Forgets the cached adapter and Bluetooth LE manager: the next user opens them anew.
  void reset_ble_adapter();
  // Only for a Connected link; a running monitor is replaced.
  void start_device_monitor();
  void stop_device_monitor();
  OwnedTask spawn_notify_task(ble::NotificationStream notifications,
                              std::shared_ptr<LiveAudioRelay> audio);
  // The live audio road of a new link, counting into the stream processor's losses.
  std::shared_ptr<LiveAudioRelay> new_audio_relay() const;
  void spawn_adapter_events(const std::string& device_id);
  // The link's end as the actor sees it: connection torn down without closing the link, time
  // noted, adapter reset, a running firmware update cancelled. Publishes nothing.
  boost::asio::awaitable<void> on_transport_ended();
  // Brings the published state and the app-managed stream in line with one "MCU&…" text.
  boost::asio::awaitable<void> handle_transport_event(std::string_view text);
  // Recording controls. A start with no link or during a firmware update is refused; one that
  // the recorder did not receive answers that failure and starts no stream. Pause, resume and
  // stop set their state whatever it was; a stop answers the session id it ended (a fresh one
  // when none was known) and the name of the recording it stopped. A stop the recorder does not
  // report within `report_wait` asks the recorder's state: an answer of idle publishes Idle, any
  // other answer or none keeps the recording state published as recording. A start on such a
  // recorder stops that recording first, and is refused (Connection("RECORDER_STILL_RECORDING"))
  // when the recorder does not confirm that stop either.
  boost::asio::awaitable<std::expected<void, QuorvelleError>> start_recording(
      std::string session_id);
  boost::asio::awaitable<void> pause_or_resume_recording(bool pause);
  boost::asio::awaitable<command::StoppedRecording> stop_recording(runtime::Duration report_wait);

  // The recordings on the recorder, folder by folder; recorders that list no folder are asked
  // for A to D.
  boost::asio::awaitable<std::expected<std::vector<PendingRecording>, QuorvelleError>>
  get_pending_recordings();
  // Downloads each recording in turn into the offline cache. Refused while the recorder is busy
  // (see download_refusal), asked before each recording; a recording the recorder starts during
  // a transfer ends it. The first failure ends the run, whose reply then names it.
  boost::asio::awaitable<std::expected<SyncFilesReply, QuorvelleError>> sync_files(
      std::vector<PendingRecording> recordings, SyncProgressSender progress);
  // Why the recorder cannot serve a download now: it records or is paused (by this program or
  // by itself: its audio would run into the file's notifications), or it is lent to a Wi-Fi link
  // (it answers file requests over its hotspot). See RecorderGuard.
  std::optional<QuorvelleError> download_refusal() const;
  // Keeps `hold` in view: downloads are refused until it and every other hold are let go.
  void note_wifi_hold(std::shared_ptr<const WifiLinkHold> hold);
  boost::asio::awaitable<std::expected<void, QuorvelleError>> delete_recordings(
      std::vector<PendingRecording> recordings, std::optional<std::uint32_t> attempts);
  // Both publish their figures on success only.
  boost::asio::awaitable<std::expected<std::uint8_t, QuorvelleError>> get_battery_info();
  boost::asio::awaitable<std::expected<StorageReply, QuorvelleError>> get_storage_info();
  boost::asio::awaitable<BluetoothStatusDto> check_bluetooth();

  // Drops the link and both credential-store entries; fails only when the disconnect does.
  boost::asio::awaitable<std::expected<void, QuorvelleError>> forget_device();

  // The connection policy: success carries the binding code the recorder accepted, or nothing
  // when there was nothing to try (no code, or no recorder nearby and no name to look for).
  using PolicyResult = std::expected<std::optional<std::string>, QuorvelleError>;
  // The stored device id, then the stored id after a cache warm-up, then a scan by name or for
  // the first recorder; a refused code gets one try with the other code.
  boost::asio::awaitable<PolicyResult> connect_via_tiers(std::optional<std::string> device_name,
                                                         std::optional<std::string> server_code,
                                                         ConnectIntent intent);
  // The tiers again on a fresh adapter when the first walk fails.
  boost::asio::awaitable<PolicyResult> connect_with_escalation(
      std::optional<std::string> device_name, std::optional<std::string> server_code,
      ConnectIntent intent);
  // The user's reconnect: an automatic reconnect or scan in flight is ended first; a live link
  // is kept and answered with the code to use.
  boost::asio::awaitable<PolicyResult> force_reconnect(std::optional<std::string> device_name,
                                                       std::optional<std::string> server_code,
                                                       ConnectIntent intent);
  // Connects only from Disconnected or ManualReconnectNeeded; otherwise answers nothing.
  boost::asio::awaitable<PolicyResult> ensure_connected_idle(std::optional<std::string> device_name,
                                                             std::optional<std::string> server_code,
                                                             ConnectIntent intent);

  bool connected() const { return connection_.has_value(); }
  const std::optional<ActiveConnection>& connection() const { return connection_; }
  std::uint32_t consecutive_device_not_found() const { return consecutive_device_not_found_; }
  const DeviceMonitorHandle& device_monitor() const { return device_monitor_; }

  // Firmware update, USB mode and link mode.
  // Refuses an update that must not start, else starts its coordinator and event forwarder.
  std::expected<void, QuorvelleError> begin_ota(std::unique_ptr<OtaEventSink> sink,
                                                FirmwareSource source, TransportKind mode);
  // One event of an update, in the actor's order: relayed to the sink; the final one ends the
  // bookkeeping of the update it belongs to.
  void finish_ota(OtaEvent event, const std::shared_ptr<OtaEventSink>& sink);
  // The check that follows a completed update: a link still open runs the old firmware.
  boost::asio::awaitable<void> post_ota_check();
  // Asks the recorder for its USB mode and publishes a well-formed answer.
  boost::asio::awaitable<std::expected<std::optional<bool>, QuorvelleError>> refresh_usb_mode();
  boost::asio::awaitable<std::expected<std::optional<bool>, QuorvelleError>> set_usb_mode(
      bool enabled);
  // Failures are only logged: the link keeps whatever mode it had.
  boost::asio::awaitable<void> request_link_mode(LinkMode mode);
  void set_ota_coordinator_for_test(OtaCoordinatorBody body) {
    context_.ota_coordinator = std::move(body);
  }
  bool ota_running() const { return ota_.has_value(); }
  const std::optional<std::string>& pre_ota_firmware() const { return pre_ota_firmware_; }

  // Tests stand in for the device monitor and for a running firmware update.
  void set_monitor_signals_for_test(runtime::mpsc::Receiver<DeviceMonitorSignal> signals);
  void set_monitor_commands_for_test(runtime::mpsc::Sender<DeviceMonitorCommand> commands);
  void set_ota_for_test(runtime::CancellationToken token) { ota_ = std::move(token); }
  void set_post_ota_pending_for_test(std::optional<std::string> pre_ota_firmware) {
    post_ota_pending_ = true;
    pre_ota_firmware_ = std::move(pre_ota_firmware);
  }
  bool post_ota_pending() const { return post_ota_pending_; }
  boost::asio::awaitable<void> attempt_reconnect_for_test(std::uint32_t attempt) {
    return attempt_reconnect(attempt);
  }
  // Stands in for the live stream a recording start would attach to the link.
  void set_audio_sink_for_test(AudioSender sink) {
    if (connection_) connection_->audio->attach(std::move(sink));
  }

 private:
  boost::asio::awaitable<void> dispatch(DeviceManagerCommand command);
  // The recording and recordings-on-the-device messages; false for any other message.
  boost::asio::awaitable<bool> dispatch_recording_messages(DeviceManagerCommand& command);
  boost::asio::awaitable<bool> dispatch_device_file_messages(DeviceManagerCommand& command);
  boost::asio::awaitable<void> handle_signal(DeviceMonitorSignal signal);
  boost::asio::awaitable<void> health_check();
  // One automatic reconnect to the recorder last connected; the outcome goes to the monitor.
  boost::asio::awaitable<void> attempt_reconnect(std::uint32_t attempt);
  // Link and binding of one automatic reconnect, with no cooldown or bound of its own.
  boost::asio::awaitable<
      std::expected<std::pair<ble::BleTransport, ble::NotificationStream>, QuorvelleError>>
  reopen_link(const std::string& device_id, const std::string& binding_code);
  boost::asio::awaitable<void> handle_report(std::string_view text, bool was_active);
  boost::asio::awaitable<void> follow_pause_or_resume(bool pause);
  // "APP&STE", told to the link's account first, and its answer within kStateReplyDeadline;
  // none when the recorder did not answer that question (or the answer was overtaken).
  boost::asio::awaitable<std::optional<DeviceRecordingState>> ask_recording_state();
  // The recorder has stopped the recording the app stopped: the recording fields cleared, the
  // losses after an unconfirmed stop told.
  void publish_recording_ended();
  // "APP&STO" for `session`'s recording, told to the account first; with `awaits_report`, its
  // report awaited within `report_wait` and, without it, the state asked. True once the account
  // holds the end of that recording as confirmed by the recorder's answer.
  boost::asio::awaitable<bool> send_stop(std::optional<std::string> session,
                                         runtime::Duration report_wait, bool awaits_report);
  // Before a download: the recorder's state on this link, waited for and asked once more when
  // it has said nothing yet.
  boost::asio::awaitable<void> learn_recorder_state();
  // "APP&FNAME" about `session`'s recording, whose end the recorder confirmed without naming it;
  // its answer is read by the account, not awaited here.
  boost::asio::awaitable<void> ask_name_of_ended(const std::string& session);
  // The link's account; none without a link.
  RecorderAccount* account() const;
  // An app-managed stream takes the link's live audio.
  bool streaming() const;
  // Lets the live link's audio go, then stops the stream processor, which first passes on what
  // its input still holds: the stream ends with the last packet that reached it.
  boost::asio::awaitable<void> end_app_stream();
  boost::asio::awaitable<void> handle_transport_ended();
  boost::asio::awaitable<void> handle_stop_scan_message();
  void stop_reconnection();
  void resume_reconnection();
  // After a refused code: one attempt with the stored code when the refused one came from the
  // server and the stored one differs.
  boost::asio::awaitable<PolicyResult> dual_try(const std::string& device_id,
                                                const std::string& tried_code,
                                                const std::optional<std::string>& server_code,
                                                const std::optional<std::string>& stored_code);
  enum class ReconnectRequest { forced, if_idle };
  // Either reconnect request under the 60 s bound; at the bound the scan, link and monitor are
  // cleaned up and the answer is "BLE_CONNECT_TIMEOUT".
  boost::asio::awaitable<PolicyResult> bounded_reconnect_request(
      ReconnectRequest kind, std::optional<std::string> device_name,
      std::optional<std::string> server_code, ConnectIntent intent);
  // A monitor counts as running while its handle holds a task or a command queue.
  bool monitor_present() const {
    return device_monitor_.running() || device_monitor_.commands.has_value();
  }
  // A fresh monitor over a fresh signal channel, watching the published state from now on.
  void launch_device_monitor();
  // The inner half of connect_attempt: cooldowns, link, binding, and the link made live.
  boost::asio::awaitable<std::expected<void, QuorvelleError>> connect_device(
      const std::string& device_id, const std::string& binding_code);
  // Opens the link, bounded by the connect limit: the transport and its first stream.
  boost::asio::awaitable<
      std::expected<std::pair<ble::BleTransport, ble::NotificationStream>, QuorvelleError>>
  open_link(const std::string& device_id);
  boost::asio::awaitable<void> wait_out_cooldowns();
  void note_connect_failure(const ConnectIntent& intent, const QuorvelleError& error);
  void cancel_ota();
  // The transfer, USB-mode, firmware and link-mode messages; false for any other message.
  boost::asio::awaitable<bool> dispatch_device_control(DeviceManagerCommand& command);

  void publish_connection_state(ConnectionState connection_state);

  ActorContext context_;
  DeviceState state_;
  DeviceMonitorHandle device_monitor_;
  // Shared by every link's notify task and every monitor this instance starts.
  BatteryReplyStamp battery_replies_;
  std::optional<runtime::mpsc::Receiver<DeviceMonitorSignal>> monitor_signals_;
  std::optional<runtime::CancellationToken> ota_;
  // A firmware update finished; its check of the new version is still due.
  bool post_ota_pending_ = false;
  std::optional<std::string> pre_ota_firmware_;
  // The session and name of the recording whose stop the recorder did not confirm, for the next
  // link's account: a recording never changes session with the link.
  std::optional<std::pair<std::string, std::optional<std::string>>> unconfirmed_stop_;
  // The update started last: a cancelled one still winds down on the link until its
  // coordinator lets the event channel go, and only its final event ends the bookkeeping.
  struct OtaRun {
    std::shared_ptr<OtaEventSink> sink;
    std::shared_ptr<std::atomic<bool>> events_open;
  };
  std::optional<OtaRun> ota_run_;
  std::optional<ActiveConnection> connection_;
  // Cached by the scan path; emptied by reset_ble_adapter.
  std::shared_ptr<platform::ble::Central> ble_manager_;
  std::shared_ptr<platform::ble::Adapter> adapter_;
  std::optional<runtime::TimePoint> last_disconnect_at_;
  std::optional<runtime::TimePoint> post_failure_cooldown_until_;
  std::uint32_t consecutive_device_not_found_ = 0;
  ActorQueueSender actor_tx_;
};

// Spawns one actor instance reading `commands`; `actor_tx` is a clone of that queue's sender.
runtime::JoinHandle<void> spawn_device_manager(runtime::Runtime& runtime,
                                               ActorQueueReceiver commands,
                                               ActorQueueSender actor_tx, ActorContext context);

// The error of a message whose handling comes with the connection and message handlers.
QuorvelleError handler_not_built(const char* message_name);

}  // namespace tavio::quorvelle
