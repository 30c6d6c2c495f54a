// The device manager's connection path: the connect attempt with its cooldowns and bounds, the
// binding, the link made live with its tasks and monitor, the disconnect, and the small
// operations the other connection paths share.
#include <fmt/format.h>

#include <cassert>
#include <chrono>
#include <limits>

#include "base/log.h"
#include "plugins/quorvelle/actor/binding.h"
#include "plugins/quorvelle/actor/connection_tasks.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/protocol/recording_key.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "runtime/wall_clock.h"

namespace tavio::quorvelle {

namespace {

using namespace std::chrono_literals;

// Log target of the connect and disconnect steps; the cooldown and binding-timeout lines go to
// ble::kVerifyTarget instead.
constexpr const char* kDeviceManagerConnectionTarget = "quorvelle::actor";
// send_post_connect_init sleeps this long after each of its six queries and once more before the
// time sync, so a connect spends at least 700 ms in these pauses, or 600 ms when the sync is
// skipped.
constexpr auto kPostConnectSpacing = 100ms;

// Truncates toward zero, so 1999.9 ms reads as 1999. Its results go into log lines only; the waits
// themselves use the full duration.
std::int64_t whole_ms(runtime::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Link errors make the radio stack settle first; a refused code or a missing device does not.
bool marks_post_failure_cooldown(const QuorvelleError& error) {
  // A true result makes note_connect_failure start both cooldowns. The connect and binding
  // timeouts are built with QuorvelleError::connection so that they count here, while a missing
  // GATT manager is a Bluetooth error and does not.
  return error.kind() == QuorvelleError::Kind::Connection ||
         error.kind() == QuorvelleError::Kind::BleWriteTimeout;
}

// "%Y%m%d%H%M%S" of the local time.
std::string clock_stamp(const runtime::LocalTime& t) {
  // Zero padding keeps the stamp at 14 digits: 7 March 2025, 09:05:02 becomes 20250307090502.
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

// Gives the spawn methods below the runtime they start their tasks on, so those methods may only
// be called from code that already runs on it.
runtime::Runtime& current_runtime() {
  auto* runtime = runtime::Runtime::current();
  // The actor runs on a runtime; anything else is a programming error.
  assert(runtime != nullptr);
  return *runtime;
}

}  // namespace

// Runs the protocol's own check first and passes on the name of the broken rule as the error text,
// then refuses characters that a text command cannot carry. An '&' would read as a field separator
// in a command shaped like APP&USB&0.
std::expected<std::string, QuorvelleError> validate_binding_code(std::string_view code) {
  auto key = protocol::validate_binding_code(code);
  if (!key) return std::unexpected(QuorvelleError::invalid_argument(std::string(key.error().rule)));
  std::string trimmed = protocol::key_text(*key);
  for (const char c : trimmed) {
    // Where plain char is signed, a byte from 0x80 up would be negative and fall under the 0x20
    // test, so non-ASCII text would be refused by accident.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '&' || byte < 0x20 || byte == 0x7F) {
      return std::unexpected(QuorvelleError::invalid_argument("binding_code_format"));
    }
  }
  // This is the text form of the checked key, not the caller's input.
  return trimmed;
}

// Connects on an explicit request. The reply takes its name from state_, which connect_device has
// filled by the time the attempt succeeds.
boost::asio::awaitable<std::expected<ConnectReply, QuorvelleError>> DeviceManager::handle_connect(
    std::string device_id, std::string binding_code) {
  // The intent does not change how the link is made. It matters on failure, where it shapes the
  // log line and whether the user is shown the error.
  ConnectIntent intent{ConnectIntent::FirstPair{device_id}};
  // device_id is copied here because the reply below still needs it; the code and the intent are
  // not used again.
  auto attempt = connect_attempt(device_id, std::move(binding_code), std::move(intent));
  auto connected = co_await std::move(attempt);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  co_return ConnectReply{std::move(device_id), state_.device_name};
}

// Wraps connect_device with the bookkeeping around it. A refused code returns before Connecting is
// published, so it touches neither the state nor the cooldowns nor the miss counter.
boost::asio::awaitable<std::expected<void, QuorvelleError>> DeviceManager::connect_attempt(
    std::string device_id, std::string binding_code, ConnectIntent intent,
    std::shared_ptr<platform::ble::Peripheral> discovered) {
  auto valid = validate_binding_code(binding_code);
  if (!valid) co_return std::unexpected(std::move(valid.error()));

  // Edits a copy and publishes it whole, so watchers see one change. Firmware and battery values
  // may belong to the recorder linked before, so they are emptied until the new one answers;
  // fields not named here carry over.
  auto connecting = state_;
  connecting.connection_state = {ConnectionKind::Connecting};
  connecting.error_message.reset();
  connecting.device_id = device_id;
  connecting.firmware_version.reset();
  connecting.battery_level.reset();
  connecting.firmware_v2_or_later = false;
  publish(std::move(connecting));

  // connect_device takes both strings by reference. They are parameters of this coroutine and live
  // in its frame until the awaited call has ended.
  auto device = connect_device(device_id, binding_code);
  auto connected = co_await std::move(device);
  // The scan's peripheral only had to live this long.
  discovered.reset();
  if (connected) {
    // In this path a success is what ends a run of misses; a failure of another kind leaves the
    // count as it is.
    consecutive_device_not_found_ = 0;
    co_return std::expected<void, QuorvelleError>{};
  }
  note_connect_failure(intent, connected.error());
  co_return std::unexpected(std::move(connected.error()));
}

// Books a failed attempt: log, cooldowns, adapter reset, miss counter, then the message for the
// user. The counter must be raised before failure_shown_to_user is asked, because that choice
// depends on it.
void DeviceManager::note_connect_failure(const ConnectIntent& intent, const QuorvelleError& error) {
  TAVIO_ERROR(kDeviceManagerConnectionTarget, "{}", connect_failed_line(intent, error));
  if (marks_post_failure_cooldown(error)) {
    // One clock reading serves both stamps, so the two cooldowns overlap instead of adding up;
    // wait_out_cooldowns waits for the longer one in total.
    const runtime::TimePoint now = runtime::now();
    last_disconnect_at_ = now;
    post_failure_cooldown_until_ = now + kPostFailureCooldown;
    TAVIO_INFO(ble::kVerifyTarget,
               "[Quorvelle] marked Windows post-failure cooldown after connect error ({}ms)",
               whole_ms(kPostFailureCooldown));
  }
  // Done for every kind of failure, so the next attempt does not go on with the handles of the
  // failed one.
  reset_ble_adapter();
  if (error.kind() == QuorvelleError::Kind::DeviceNotFound) {
    // Stops at the maximum. Wrapping round to 0 would fall below the threshold and make an
    // unreachable recorder look newly missing.
    if (consecutive_device_not_found_ < std::numeric_limits<std::uint32_t>::max()) {
      ++consecutive_device_not_found_;
    }
    // The warning comes again with each further miss once the threshold is reached.
    if (consecutive_device_not_found_ >= kDeviceUnreachableThreshold) {
      TAVIO_WARN(ble::kVerifyTarget,
                 "[Quorvelle] DEVICE_UNREACHABLE_LIKELY_SUPPRESSED: {} consecutive scan-no-device "
                 "failures \xE2\x80\x94 device may need a power cycle (v2 firmware "
                 "advertise-suppression). No software-side recovery available.",
                 consecutive_device_not_found_);
    }
  }
  // With no message to show, the failure reaches only the log and the caller.
  const auto shown = failure_shown_to_user(intent, error, consecutive_device_not_found_);
  if (shown) publish_error_message(*shown);
}

// Delays a connect until both cooldowns are over, the post-failure one first. If, say, they were 3
// s and 5 s and began together, it would sleep 3 s and then the remaining 2 s.
boost::asio::awaitable<void> DeviceManager::wait_out_cooldowns() {
  const runtime::TimePoint now = runtime::now();
  if (post_failure_cooldown_until_ && *post_failure_cooldown_until_ > now) {
    const runtime::Duration remaining = *post_failure_cooldown_until_ - now;
    TAVIO_INFO(ble::kVerifyTarget,
               "[Quorvelle] post-failure cooldown: waiting {}ms before reconnect",
               whole_ms(remaining));
    // The length of the wait is announced before it begins, as with the other long waits of the
    // connect path, because this coroutine reports nothing while it sleeps.
    context_.liveness.busy_for(remaining);
    co_await runtime::sleep(remaining);
  }
  // Cleared whether it was waited out or had already passed, so one failure delays only one
  // connect.
  post_failure_cooldown_until_.reset();
  if (!last_disconnect_at_) co_return;
  // The clock is read again because the sleep above may have used up part or all of this cooldown.
  const runtime::Duration since = runtime::now() - *last_disconnect_at_;
  // Returning here also keeps the remaining time below above zero.
  if (since >= kPostDisconnectCooldown) co_return;
  const runtime::Duration remaining = kPostDisconnectCooldown - since;
  TAVIO_INFO(ble::kVerifyTarget,
             "[Quorvelle] post-disconnect cooldown: waiting {}ms (last disconnect {}ms ago)",
             whole_ms(remaining), whole_ms(since));
  context_.liveness.busy_for(remaining);
  co_await runtime::sleep(remaining);
}

// Opens the WinRT link with its notification stream under a time limit. connect_device comes here
// only when no transport factory is set.
boost::asio::awaitable<
    std::expected<std::pair<ble::BleTransport, ble::NotificationStream>, QuorvelleError>>
DeviceManager::open_link(const std::string& device_id) {
  if (!context_.links.ble.gatt) {
    co_return std::unexpected(
        QuorvelleError::with_text(QuorvelleError::Kind::Bluetooth, "BLE_MANAGER_MISSING"));
  }
  auto opening = ble::WinrtTransport::connect(*context_.links.ble.gatt, device_id);
  context_.liveness.busy_for(kConnectTimeLimit);
  // The result has two layers: the outer one is empty when the time ran out, the inner one holds
  // the link or the connect's own error. They are checked in that order.
  auto opened = co_await runtime::timeout(kConnectTimeLimit, std::move(opening));
  if (!opened) {
    // The unfinished connect is dropped here, which lets go of everything it held.
    TAVIO_ERROR(kDeviceManagerConnectionTarget,
                "[Quorvelle] connect timeout after {}s: device_id={}", kConnectTimeLimit.count(),
                device_id);
    co_return std::unexpected(QuorvelleError::connection("CONNECT_TIMEOUT"));
  }
  if (!*opened) co_return std::unexpected(std::move(opened->error()));
  // The first star takes off the timeout's layer and the second the connect's result. The
  // reference points into opened, which outlives both moves below.
  auto& link = **opened;
  co_return std::pair{ble::BleTransport::winrt(std::move(link.transport)), std::move(link.stream)};
}

// Takes a connect from closing the old link to the running monitor. From the binding until
// connection_ is filled, the new transport is only a local, so each failure exit in that stretch
// disconnects it itself.
boost::asio::awaitable<std::expected<void, QuorvelleError>> DeviceManager::connect_device(
    const std::string& device_id, const std::string& binding_code) {
  // Holding a share keeps the factory alive across the awaits and fixes the choice for the whole
  // attempt. A factory link skips the cooldowns, the connect time limit and the keychain.
  const std::shared_ptr<TransportFactory> factory = context_.transport_factory;
  if (!factory) {
    TAVIO_INFO(kDeviceManagerConnectionTarget,
               "[Quorvelle] connect: starting BLE connection to device_id={}", device_id);
  }
  // A live link goes before the new one is opened: closing the old transport afterwards could
  // drop a new link to the same recorder. The close runs in the background, so it counts as a
  // disconnect for the cooldown that follows.
  if (connection_) {
    TAVIO_INFO(kDeviceManagerConnectionTarget,
               "[Quorvelle] connect: closing the previous link first");
    // The monitor goes first, so that it does not take this deliberate close for a lost link.
    stop_device_monitor();
    auto previous = std::move(*connection_);
    // Moving out of an optional leaves it engaged, so the reset is what makes connection_ read as
    // empty. It comes before the await, so nothing that runs meanwhile finds a link being closed.
    connection_.reset();
    co_await ActiveConnection::teardown(std::move(previous), context_.stream_processor, true);
    last_disconnect_at_ = runtime::now();
  }

  std::optional<ble::BleTransport> transport;
  std::optional<ble::NotificationStream> stream;
  if (factory) {
    auto made = co_await factory->connect(device_id);
    if (!made) co_return std::unexpected(std::move(made.error()));
    // The stream is opened before the binding starts, because the binding reads the recorder's
    // answer from it.
    auto opened = co_await made->notifications();
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    transport.emplace(std::move(*made));
    stream.emplace(std::move(*opened));
  } else {
    // Must follow the close above, whose stamp makes this wait cover the link just closed.
    co_await wait_out_cooldowns();
    auto opening = open_link(device_id);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    transport.emplace(std::move(opened->first));
    stream.emplace(std::move(opened->second));
    TAVIO_INFO(kDeviceManagerConnectionTarget, "[Quorvelle] connect: BLE transport established");
  }
  // The name may be missing. The connect goes on, and both the device name and the serial number
  // in the state stay empty.
  const std::optional<std::string> name = co_await transport->device_name();

  RecorderDevice device{device_id, name, *transport};
  // The binding borrows the stream, and the notify task takes it over only afterwards, so the two
  // never compete for notifications.
  auto binding = bind_and_init(device, *stream, binding_code);
  context_.liveness.busy_for(kBindTimeLimit);
  auto bound = co_await runtime::timeout(kBindTimeLimit, std::move(binding));
  if (!bound) {
    TAVIO_WARN(ble::kVerifyTarget,
               "[Quorvelle] binding ACK timed out after {}s; disconnecting transport",
               kBindTimeLimit.count());
    (void)co_await transport->disconnect();
    // No disconnect stamp is set here, because connect_attempt's failure path stamps connection
    // errors and adds the post-failure cooldown.
    co_return std::unexpected(QuorvelleError::connection("BINDING_CODE_TIMEOUT"));
  }
  if (!*bound) {
    (void)co_await transport->disconnect();
    // The close runs in the background and would take down a link opened at once to the same
    // recorder (the retry with the other code): the next connect waits it out.
    last_disconnect_at_ = runtime::now();
    // A refusal marks no post-failure cooldown, so the stamp above is what spaces the retry.
    co_return std::unexpected(std::move(bound->error()));
  }
  TAVIO_INFO(kDeviceManagerConnectionTarget, "[Quorvelle] binding accepted, connection ready");

  // Only a code the recorder accepted is kept: it is the recording key too, and a mistyped one
  // must never replace it.
  if (!factory) {
    // Starts out as a failure, so a missing keychain ends the connect just as a failed store does.
    DeviceKeychain::Done stored =
        std::unexpected(QuorvelleError::internal("KEYCHAIN_ENTRY_FAILED"));
    if (context_.links.keychain) stored = context_.links.keychain->store_binding_code(binding_code);
    if (!stored) {
      (void)co_await transport->disconnect();
      // A link whose code could not be kept is given up, since the same code is needed later as
      // the recording key.
      co_return std::unexpected(std::move(stored.error()));
    }
  }

  // The relay is shared by the notify task, which gets it first, and the connection, which takes
  // the last share below.
  auto audio = new_audio_relay();
  OwnedTask notify = spawn_notify_task(std::move(*stream), audio);
  connection_.emplace(std::move(*transport), std::move(notify), std::move(audio));

  auto connected = state_;
  connected.connection_state = {ConnectionKind::Connected};
  connected.error_message.reset();
  connected.device_id = device_id;
  connected.device_name = name;
  // The recorder reports no serial number of its own; the sync store keys its rows by this.
  connected.serial_number = name;
  // A starting value; the state query sent below asks the recorder what it is really doing.
  connected.recording_state = DeviceRecordingState::Idle;
  // Remembering the last device is a convenience, so its result is ignored and cannot fail the
  // connect. A missing name is stored as empty text.
  if (!factory && context_.links.keychain) {
    (void)context_.links.keychain->store_last_device(device_id, name.value_or(""));
  }
  publish(std::move(connected));

  // Connected is already published, so watchers see the link before these queries and their
  // pauses, while the caller's reply waits for them.
  co_await send_post_connect_init();
  // Needs both the filled connection_ and the published Connected state, and does nothing without
  // them.
  start_device_monitor();
  spawn_adapter_events(device_id);
  co_return std::expected<void, QuorvelleError>{};
}

// Asks for everything the state shows about the recorder and then sets its clock. A failed write
// is only logged and the rest still goes out; the answers are not awaited here.
boost::asio::awaitable<void> DeviceManager::send_post_connect_init() {
  if (!connection_) co_return;
  // Read once before the pauses, so the choice holds for the whole sequence.
  const bool skip_time_sync = state_.ota_in_progress;
  for (const std::string_view command :
       {protocol::kFirmwareCommand, protocol::kFileNameCommand, protocol::kStateCommand,
        protocol::kBatteryCommand, protocol::kUsbModeQuery, protocol::kStorageCommand}) {
    // The question is noted before the command is written, so even a quick answer finds it
    // waiting.
    if (command == protocol::kFileNameCommand) (void)account()->ask(RecorderQuestion::name);
    if (command == protocol::kStateCommand) (void)account()->ask(RecorderQuestion::state);
    // connection_ is checked once at the top and used after each pause, so nothing may clear it
    // while this coroutine runs.
    auto sending = connection_->transport.send_command(std::string(command));
    auto sent = co_await std::move(sending);
    if (!sent) {
      TAVIO_WARN(kDeviceManagerConnectionTarget, "[Quorvelle] post-connect {} failed: {}", command,
                 sent.error().display());
    }
    co_await runtime::sleep(kPostConnectSpacing);
  }
  // The recorder's clock is left alone while a firmware update runs.
  if (!skip_time_sync) {
    co_await runtime::sleep(kPostConnectSpacing);
    // Local time, read after the pauses and right before the write, so that the stamp is not
    // already old when it is sent.
    const std::string stamp = clock_stamp(runtime::wall_clock().local_now());
    auto sending = connection_->transport.send_command(protocol::format_time_sync_command(stamp));
    auto sent = co_await std::move(sending);
    if (sent) {
      TAVIO_INFO(kDeviceManagerConnectionTarget, "[Quorvelle] time sync sent: {}", stamp);
    } else {
      TAVIO_WARN(kDeviceManagerConnectionTarget,
                 "[Quorvelle] post-connect APP&T (time sync) failed: {}", sent.error().display());
    }
  }
  TAVIO_INFO(kDeviceManagerConnectionTarget, "[Quorvelle] post-connect init commands sent (async)");
}

// Closes the link on request. Without a link it still stamps the time and publishes Disconnected,
// so it can be called in any state.
boost::asio::awaitable<void> DeviceManager::disconnect() {
  stop_device_monitor();
  if (connection_) {
    auto ending = std::move(*connection_);
    connection_.reset();
    co_await ActiveConnection::teardown(std::move(ending), context_.stream_processor, true);
  }
  // Stamped after the teardown, so the cooldown counts from the end of the close.
  last_disconnect_at_ = runtime::now();
  // The firmware version is left in place on purpose of the update path: a firmware update that
  // completes after the close still reads it. The bulk-sync and update flags carry over too.
  auto next = state_;
  next.connection_state = {ConnectionKind::Disconnected};
  next.recording_state = DeviceRecordingState::Idle;
  next.recording_pre_existing = false;
  next.device_id.reset();
  next.device_name.reset();
  next.serial_number.reset();
  next.session_id.reset();
  next.recording_started_at.reset();
  next.recording_file_name.reset();
  next.recording_duration_secs.reset();
  next.usb_mode_enabled.reset();
  next.error_message.reset();
  publish(std::move(next));
}

std::expected<std::shared_ptr<SyncManager>, QuorvelleError> DeviceManager::make_sync_manager()
    const {
  // The actor must hold a link at the moment of the call; nothing here waits for one.
  if (!connection_) return std::unexpected(QuorvelleError::connection("NOT_CONNECTED"));
  // A copy of the transport: the handle keeps the link it was made on, whatever the actor does
  // with its own connection later.
  auto handle = std::make_shared<ble::BleTransport>(connection_->transport);
  return SyncManager::create(std::move(handle));
}

// Harmless when both handles are already empty. Until adapter_ is filled again,
// spawn_adapter_events skips its task.
void DeviceManager::reset_ble_adapter() {
  adapter_.reset();
  ble_manager_.reset();
  TAVIO_INFO(kDeviceManagerConnectionTarget,
             "[Quorvelle] BLE adapter reset (stale WinRT state cleared)");
}

void DeviceManager::start_device_monitor() {
  // Both conditions are needed, so a caller has to fill connection_ and publish Connected first.
  if (!connection_ || state_.connection_state.kind != ConnectionKind::Connected) return;
  launch_device_monitor();
  TAVIO_INFO(kDeviceManagerConnectionTarget, "[Quorvelle] device monitor started");
}

// Also called when no monitor runs. The task is stopped before its signals are released.
void DeviceManager::stop_device_monitor() {
  device_monitor_.stop();
  monitor_signals_.reset();
  TAVIO_INFO(kDeviceManagerConnectionTarget, "[Quorvelle] device monitor stopped");
}

// The two UUIDs let the task tell command answers from audio on the one stream. The returned
// handle owns the task, so it must be kept for as long as the link should be read.
OwnedTask DeviceManager::spawn_notify_task(ble::NotificationStream notifications,
                                           std::shared_ptr<LiveAudioRelay> audio) {
  auto task = notify_task(std::move(notifications), actor_tx_,
                          ble::Uuid::parse(protocol::kCommandNotifyUuid),
                          ble::Uuid::parse(protocol::kAudioNotifyUuid), std::move(audio),
                          battery_replies_, context_.recorder_guard);
  return OwnedTask(current_runtime().spawn(std::move(task)));
}

// A stop that the recorder has not confirmed outlives its link: it is carried into the new relay's
// account, so a reconnect does not lose it.
std::shared_ptr<LiveAudioRelay> DeviceManager::new_audio_relay() const {
  auto audio = std::make_shared<LiveAudioRelay>(context_.stream_processor.input_losses());
  if (unconfirmed_stop_) {
    audio->account()->carried(unconfirmed_stop_->first, unconfirmed_stop_->second);
  }
  return audio;
}

// Neither skip is an error; the link works on without adapter events.
void DeviceManager::spawn_adapter_events(const std::string& device_id) {
  if (!connection_) {
    TAVIO_DEBUG(kDeviceManagerConnectionTarget,
                "[Quorvelle] adapter_events: no connection, skipping");
    return;
  }
  if (!adapter_) {
    TAVIO_DEBUG(kDeviceManagerConnectionTarget, "[Quorvelle] adapter_events: no adapter, skipping");
    return;
  }
  auto task = adapter_events(device_id, adapter_, actor_tx_);
  // Replacing the slot aborts the task it held.
  connection_->adapter_events_task = OwnedTask(current_runtime().spawn(std::move(task)));
}

}  // namespace tavio::quorvelle
