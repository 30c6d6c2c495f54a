#pragma once
// What passes between the actor and its device monitor: the monitor's signals (read by the
// actor's loop) and the one-byte commands the actor sends it, and the actor's handle on the
// running monitor.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "plugins/quorvelle/actor/battery_reply_stamp.h"
#include "plugins/quorvelle/actor/owned_task.h"
#include "plugins/quorvelle/actor/shared_device_state.h"
#include "runtime/mpsc.h"

namespace tavio::quorvelle {

struct DeviceMonitorSignal {
  struct HealthCheckDue {};
  struct DisconnectDetected {};
  struct ReconnectAttempt {
    std::uint32_t attempt = 0;
  };
  struct ReconnectSucceeded {};
  // The monitor gave up: its reconnect window ran out.
  struct ReconnectFailed {
    std::string reason;
  };
  std::variant<HealthCheckDue, DisconnectDetected, ReconnectAttempt, ReconnectSucceeded,
               ReconnectFailed>
      value;
};

enum class DeviceMonitorCommand : std::uint8_t {
  Stop = 0,
  BatteryResponse = 1,
  ReconnectSucceeded = 2,
  // One reconnect attempt failed; the monitor's give-up is the ReconnectFailed signal.
  ReconnectAttemptFailed = 3,
  TransportLost = 4,
  // The recorder is delivering a file the actor is busy receiving: while that lasts no battery
  // query can be sent, and the bytes themselves show the link is alive.
  RecorderDelivering = 5,
  // The actor took a HealthCheckDue and asks the recorder now. Until it does, the recorder has
  // not been asked, and its silence says nothing about the link.
  HealthCheckTaken = 6,
};

inline constexpr std::size_t kMonitorChannelCapacity = 32;

// The running monitor: its task and its command queue, both empty while none runs. Letting the
// handle go stops the monitor.
struct DeviceMonitorHandle {
  OwnedTask task;
  std::optional<runtime::mpsc::Sender<DeviceMonitorCommand>> commands;

  bool running() const { return task.held(); }
  // Queues the command without waiting; dropped with a WARN when the queue is full or closed,
  // and nothing at all happens when no monitor runs.
  void send_command(DeviceMonitorCommand command);
  // Stops a running monitor, then starts a new one on the calling task's run time.
  void start(runtime::mpsc::Sender<DeviceMonitorSignal> signals, DeviceStateWatcher watcher,
             std::shared_ptr<std::atomic<bool>> usb_abort, BatteryReplyStamp replies);
  // Closes the command queue (when it was its last sender) and aborts the task, not waiting.
  void stop();
};

}  // namespace tavio::quorvelle
