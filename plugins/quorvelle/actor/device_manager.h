#pragma once
// The device-manager actor: one task that owns everything the device manager knows and does,
// takes one message (or monitor signal) at a time and runs its handler to the end before it
// takes the next. Other tasks reach it only through its queue and the monitor's signals.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "plugins/quorvelle/actor/device_manager_command.h"
#include "plugins/quorvelle/actor/device_monitor_link.h"
#include "plugins/quorvelle/actor/device_state.h"
#include "plugins/quorvelle/actor/shared_device_state.h"
#include "plugins/quorvelle/actor/stream_processor_handle.h"
#include "runtime/cancellation_token.h"
#include "runtime/clock.h"
#include "runtime/join_handle.h"
#include "runtime/mpsc.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::quorvelle {

inline constexpr std::size_t kActorQueueCapacity = 64;

// What the supervisor hands every actor instance.
struct ActorContext {
  SharedDeviceState state;
  StreamProcessorHandle stream_processor;
  std::shared_ptr<std::atomic<bool>> reconnect_abort;
  std::shared_ptr<std::atomic<std::uint64_t>> stopped_scan_generation;
};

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

  const DeviceState& state() const { return state_; }

  // Tests stand in for the device monitor and for a running firmware update.
  void set_monitor_signals_for_test(runtime::mpsc::Receiver<DeviceMonitorSignal> signals);
  void set_monitor_commands_for_test(runtime::mpsc::Sender<DeviceMonitorCommand> commands);
  void set_ota_for_test(runtime::CancellationToken token) { ota_ = std::move(token); }

 private:
  boost::asio::awaitable<void> dispatch(DeviceManagerCommand command);
  boost::asio::awaitable<void> handle_signal(DeviceMonitorSignal signal);
  boost::asio::awaitable<void> on_transport_ended();
  boost::asio::awaitable<void> attempt_reconnect(std::uint32_t attempt);
  void stop_device_monitor();
  void cancel_ota();
  void publish_connection_state(ConnectionState connection_state);

  ActorContext context_;
  DeviceState state_;
  DeviceMonitorHandle device_monitor_;
  std::optional<runtime::mpsc::Receiver<DeviceMonitorSignal>> monitor_signals_;
  std::optional<runtime::CancellationToken> ota_;
  std::optional<runtime::TimePoint> last_disconnect_at_;
  ActorQueueSender actor_tx_;
};

// Spawns one actor instance reading `commands`; `actor_tx` is a clone of that queue's sender.
runtime::JoinHandle<void> spawn_device_manager(runtime::Runtime& runtime,
                                               ActorQueueReceiver commands,
                                               ActorQueueSender actor_tx, ActorContext context);

// The error of a message whose handling comes with the connection and message handlers.
QuorvelleError handler_not_built(const char* message_name);

}  // namespace tavio::quorvelle
