#pragma once
// What passes between the actor and its device monitor: the monitor's signals (read by the
// actor's loop) and the one-byte commands the actor sends it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "runtime/join_handle.h"
#include "runtime/mpsc.h"

namespace tavio::quorvelle {

struct DeviceMonitorSignal {
  struct HealthCheckDue {};
  struct DisconnectDetected {};
  struct ReconnectAttempt {
    std::uint32_t attempt = 0;
  };
  struct ReconnectSucceeded {};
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
  TransportLost = 4,
};

inline constexpr std::size_t kMonitorChannelCapacity = 32;

// The running monitor: its task and its command queue, both empty while none runs.
struct DeviceMonitorHandle {
  std::optional<runtime::JoinHandle<void>> task;
  std::optional<runtime::mpsc::Sender<DeviceMonitorCommand>> commands;

  bool running() const { return task.has_value(); }
  // Queues the command without waiting; dropped with a WARN when the queue is full or closed,
  // and nothing at all happens when no monitor runs.
  void send_command(DeviceMonitorCommand command);
};

}  // namespace tavio::quorvelle
