#include "plugins/quorvelle/actor/device_state.h"

#include <fmt/format.h>

namespace tavio::quorvelle {

std::string to_log_text(const ConnectionState& state) {
  switch (state.kind) {
    case ConnectionKind::Disconnected:
      return "Disconnected";
    case ConnectionKind::Scanning:
      return "Scanning";
    case ConnectionKind::Connecting:
      return "Connecting";
    case ConnectionKind::Connected:
      return "Connected";
    case ConnectionKind::Reconnecting:
      return fmt::format("Reconnecting {{ attempt: {} }}", state.attempt);
    case ConnectionKind::ManualReconnectNeeded:
      return "ManualReconnectNeeded";
  }
  return "Disconnected";
}

std::string to_log_text(DeviceRecordingState state) {
  switch (state) {
    case DeviceRecordingState::Idle:
      return "Idle";
    case DeviceRecordingState::Recording:
      return "Recording";
    case DeviceRecordingState::Paused:
      return "Paused";
  }
  return "Idle";
}

}  // namespace tavio::quorvelle
