/*
 * Runs the actor: one loop waits for a queued command or a monitor signal and awaits its handler
 * before taking the next, so handlers share the link, the state and the monitor without a lock.
 * Commands are matched in dispatch, first against the ones answered there, then against three
 * groups of device, recording and file messages. Signals lead to health checks, reconnect attempts
 * and the handling of a lost link. State changes are made on a copy of state_ and go out through
 * publish.
 */
#include "plugins/quorvelle/actor/device_manager.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>
#include <variant>

#include "base/log.h"
#include "plugins/quorvelle/protocol/text_protocol.h"
#include "plugins/quorvelle/sync/manager.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace tavio::quorvelle {

namespace {

constexpr const char* kDeviceManagerTarget = "quorvelle::actor";

template <typename M>
concept HasReply = requires(M& message) {
  message.reply;
};

}  // namespace

QuorvelleError handler_not_built(const char* message_name) {
  return QuorvelleError::not_implemented(
      fmt::format("device manager message {} is not handled yet", message_name));
}

DeviceManager::DeviceManager(ActorContext context, ActorQueueSender actor_tx)
    : context_(std::move(context)), actor_tx_(std::move(actor_tx)) {}

// ota_ holds a token only while an update is running. A destructor cannot wait, so the update is
// told to cancel and winds down on its own.
DeviceManager::~DeviceManager() {
  if (!ota_) return;
  TAVIO_WARN(kDeviceManagerTarget,
             "[Quorvelle] device manager instance ended during OTA — cancelling OTA");
  ota_->cancel();
}

void DeviceManager::set_monitor_signals_for_test(
    runtime::mpsc::Receiver<DeviceMonitorSignal> signals) {
  monitor_signals_.emplace(std::move(signals));
}

void DeviceManager::set_monitor_commands_for_test(
    runtime::mpsc::Sender<DeviceMonitorCommand> commands) {
  device_monitor_.commands.emplace(std::move(commands));
}

boost::asio::awaitable<void> DeviceManager::run(ActorQueueReceiver commands) {
  for (;;) {
    // Looked at anew on each turn, because the handler just awaited may have started, replaced or
    // stopped the monitor.
    if (monitor_signals_) {
      // No fixed priority: select starts each look at a random source.
      auto outcome =
          co_await runtime::select(runtime::on(commands), runtime::on(*monitor_signals_));
      if (outcome.index() == 1) {
        auto& signal = std::get<1>(outcome);
        if (!signal) {
          // The monitor stopped: serve commands alone until a new monitor replaces it.
          monitor_signals_.reset();
          continue;
        }
        co_await handle_signal(std::move(*signal));
        continue;
      }
      auto& command = std::get<0>(outcome);
      if (!command) co_return;
      co_await dispatch(std::move(*command));
    } else {
      auto command = co_await commands.recv();
      if (!command) co_return;
      co_await dispatch(std::move(*command));
    }
  }
}

// Takes the command by value, so it lives in this coroutine's frame across the waits of its
// handler.
boost::asio::awaitable<void> DeviceManager::dispatch(DeviceManagerCommand command) {
  command.mark_taken();
  const char* name = command.name();
  if (auto* ping = std::get_if<command::Ping>(&command.value)) {
    (void)ping->reply.send(std::monostate{});
    co_return;
  }
  if (auto* scan = std::get_if<command::StartScan>(&command.value)) {
    // The send result of the reply is dropped, here and in the other branches, so a requester that
    // has stopped waiting changes nothing for the actor.
    auto reply = std::move(scan->reply);
    // The scan ends at its deadline: until then the actor is busy, not wedged.
    context_.liveness.busy_for(std::chrono::duration_cast<runtime::Duration>(scan->duration));
    auto scanning = scan_start(std::move(scan->sink), scan->generation,
                               std::chrono::duration_cast<runtime::Duration>(scan->duration));
    auto scanned = co_await std::move(scanning);
    (void)reply.send(std::move(scanned));
    co_return;
  }
  // A running scan occupies the actor until it ends, so this message is only reached once that
  // scan is over.
  if (auto* stop = std::get_if<command::StopScan>(&command.value)) {
    auto reply = std::move(stop->reply);
    co_await handle_stop_scan_message();
    (void)reply.send(std::expected<void, QuorvelleError>{});
    co_return;
  }
  if (auto* connect = std::get_if<command::Connect>(&command.value)) {
    auto reply = std::move(connect->reply);
    auto connecting =
        handle_connect(std::move(connect->device_id), std::move(connect->binding_code));
    auto connected = co_await std::move(connecting);
    (void)reply.send(std::move(connected));
    co_return;
  }
  if (auto* request = std::get_if<command::Disconnect>(&command.value)) {
    auto reply = std::move(request->reply);
    co_await disconnect();
    (void)reply.send(std::expected<void, QuorvelleError>{});
    co_return;
  }
  if (auto* request = std::get_if<command::GetSyncManager>(&command.value)) {
    // Noted before the check below, because download_refusal counts Wi-Fi holds: a download
    // request that brings a hold is judged with that hold in view.
    if (request->wifi_hold) note_wifi_hold(std::move(request->wifi_hold));
    // Without a link there is no recorder to ask, and make_sync_manager gives the answer. With
    // one, the recorder's state is learnt first, since the refusal rests on it.
    if (request->for_download && connection_) {
      co_await learn_recorder_state();
      if (auto refused = download_refusal()) {
        (void)request->reply.send(std::unexpected(std::move(*refused)));
        co_return;
      }
    }
    (void)request->reply.send(make_sync_manager());
    co_return;
  }
  if (auto* notification = std::get_if<command::TransportNotification>(&command.value)) {
    // handle_transport_event takes a view, so the text needs an owner that outlives its waits.
    const std::string text = std::move(notification->text);
    co_await handle_transport_event(text);
    co_return;
  }
  if (std::holds_alternative<command::TransportEnded>(command.value)) {
    co_await handle_transport_ended();
    co_return;
  }
  if (std::holds_alternative<command::StopReconnection>(command.value)) {
    stop_reconnection();
    co_return;
  }
  if (std::holds_alternative<command::ResumeReconnection>(command.value)) {
    resume_reconnection();
    co_return;
  }
  // Differs from EnsureConnectedIdle below in the request kind alone. Both run under the same 60 s
  // bound, which keeps a stuck reconnect from holding up the queue for good.
  if (auto* request = std::get_if<command::ForceReconnect>(&command.value)) {
    auto reply = std::move(request->reply);
    auto reconnecting = bounded_reconnect_request(
        ReconnectRequest::forced, std::move(request->device_name),
        std::move(request->server_binding_code), std::move(request->intent));
    auto answer = co_await std::move(reconnecting);
    (void)reply.send(std::move(answer));
    co_return;
  }
  if (auto* request = std::get_if<command::EnsureConnectedIdle>(&command.value)) {
    auto reply = std::move(request->reply);
    auto connecting = bounded_reconnect_request(
        ReconnectRequest::if_idle, std::move(request->device_name),
        std::move(request->server_binding_code), std::move(request->intent));
    auto answer = co_await std::move(connecting);
    (void)reply.send(std::move(answer));
    co_return;
  }
  if (auto* request = std::get_if<command::ForgetDevice>(&command.value)) {
    auto reply = std::move(request->reply);
    auto forgetting = forget_device();
    auto forgotten = co_await std::move(forgetting);
    (void)reply.send(std::move(forgotten));
    co_return;
  }
  // Each group returns true for a message it has taken. Returning false after answering would let
  // the fallback below answer a second time.
  const bool handled = co_await dispatch_device_control(command);
  if (handled) co_return;
  const bool recording = co_await dispatch_recording_messages(command);
  if (recording) co_return;
  const bool device_files = co_await dispatch_device_file_messages(command);
  if (device_files) co_return;
  // Every message has its handler above; one added later without a handler gets a clear
  // refusal rather than silence.
  std::visit(
      [name](auto& message) {
        using M = std::decay_t<decltype(message)>;
        // Decided per message type at compile time, since a message without a reply has no such
        // member to name. Ping is left out because its reply carries std::monostate, not an
        // expected, and it was answered at the top.
        if constexpr (HasReply<M> && !std::is_same_v<M, command::Ping>) {
          (void)message.reply.send(std::unexpected(handler_not_built(name)));
        } else {
          TAVIO_WARN(kDeviceManagerTarget,
                     "[DeviceManager] {} dropped: its handling is not built yet", name);
        }
      },
      command.value);
}

boost::asio::awaitable<void> DeviceManager::handle_signal(DeviceMonitorSignal signal) {
  if (std::holds_alternative<DeviceMonitorSignal::HealthCheckDue>(signal.value)) {
    co_await health_check();
    co_return;
  }
  if (std::holds_alternative<DeviceMonitorSignal::DisconnectDetected>(signal.value)) {
    TAVIO_WARN(kDeviceManagerTarget, "[Quorvelle] device monitor detected disconnect");
    co_await on_transport_ended();
    // on_transport_ended publishes nothing, so the new state is set here. The count starts at 0,
    // and each ReconnectAttempt then puts its own number in its place.
    publish_connection_state(ConnectionState::reconnecting(0));
    co_return;
  }
  if (auto* attempt = std::get_if<DeviceMonitorSignal::ReconnectAttempt>(&signal.value)) {
    const std::uint32_t number = attempt->attempt;
    TAVIO_INFO(kDeviceManagerTarget, "[Quorvelle] reconnect attempt {}", number);
    publish_connection_state(ConnectionState::reconnecting(number));
    co_await attempt_reconnect(number);
    co_return;
  }
  if (std::holds_alternative<DeviceMonitorSignal::ReconnectSucceeded>(signal.value)) {
    TAVIO_INFO(kDeviceManagerTarget, "[Quorvelle] reconnect succeeded");
    co_return;
  }
  if (auto* failed = std::get_if<DeviceMonitorSignal::ReconnectFailed>(&signal.value)) {
    TAVIO_WARN(kDeviceManagerTarget, "[Quorvelle] reconnect failed: {}", failed->reason);
    // The automatic tries are over, so the monitor is stopped before the state asks for a manual
    // reconnect. `failed` points into this coroutine's own `signal`, so its reason can still be
    // read afterwards.
    stop_device_monitor();
    auto next = state_;
    next.connection_state = {ConnectionKind::ManualReconnectNeeded};
    // A reason of "timeout" reads "RECONNECT_FAILED: timeout". Unlike publish_error_message, this
    // keeps the device id.
    next.error_message = "RECONNECT_FAILED: " + failed->reason;
    publish(std::move(next));
  }
}

boost::asio::awaitable<void> DeviceManager::health_check() {
  // From here on the recorder is being asked: its silence counts again.
  device_monitor_.send_command(DeviceMonitorCommand::HealthCheckTaken);
  if (state_.ota_in_progress) {
    TAVIO_DEBUG(kDeviceManagerTarget, "[Quorvelle] health check skipped — OTA in progress");
    co_return;
  }
  if (!connection_) co_return;
  // Only the write is bounded: the battery answer comes later as a notification.
  auto ping = connection_->transport.send_command(std::string(protocol::kBatteryCommand));
  auto written = co_await runtime::timeout(kHealthPingTimeLimit, std::move(ping));
  // Two layers: the outer one is empty when the 5 s ran out, the inner one holds the result of the
  // write. Only a write that finished in time and succeeded leaves the link alone.
  if (written && *written) co_return;
  if (!written) {
    TAVIO_WARN(kDeviceManagerTarget, "[Quorvelle] health check send timeout");
  } else {
    TAVIO_WARN(kDeviceManagerTarget, "[Quorvelle] health check send failed: {}",
               written->error().debug_format());
  }
  // A timeout and a failed write are treated alike, as a lost link. The monitor is told because
  // here the actor noticed the loss, whereas DisconnectDetected comes from the monitor itself.
  co_await on_transport_ended();
  device_monitor_.send_command(DeviceMonitorCommand::TransportLost);
  publish_connection_state(ConnectionState::reconnecting(0));
}

// Logs only when the coordinator reports that it cancelled. The update's bookkeeping ends with its
// final event, not here.
void DeviceManager::cancel_ota() {
  if (!OtaCoordinator::cancel(ota_)) return;
  TAVIO_INFO(kDeviceManagerTarget, "[OTA] Cancel requested");
}

void DeviceManager::publish(DeviceState next) { context_.state.update(state_, std::move(next)); }

// The remaining fields, an earlier error message included, are carried over from the current
// state.
void DeviceManager::publish_connection_state(ConnectionState connection_state) {
  auto next = state_;
  next.connection_state = connection_state;
  publish(std::move(next));
}

void DeviceManager::publish_error(const QuorvelleError& error) {
  publish_error_message(error.display());
}

void DeviceManager::publish_error_message(std::string message) {
  auto next = state_;
  next.connection_state = {ConnectionKind::Disconnected};
  next.error_message = std::move(message);
  next.device_id.reset();
  publish(std::move(next));
}

// The task holds the manager through the captured pointer, so ending or aborting the task releases
// it, and the destructor then cancels a running update. The lambda is mutable because it moves the
// queue's receiver out of its capture, so it can serve for one run only.
runtime::JoinHandle<void> spawn_device_manager(runtime::Runtime& runtime,
                                               ActorQueueReceiver commands,
                                               ActorQueueSender actor_tx, ActorContext context) {
  auto manager = std::make_shared<DeviceManager>(std::move(context), std::move(actor_tx));
  return runtime.spawn(
      [manager, commands = std::move(commands)]() mutable -> boost::asio::awaitable<void> {
        co_await manager->run(std::move(commands));
      });
}

}  // namespace tavio::quorvelle
