/*
 * Turns connection and recording states into the words used in log lines, and a recorder's state
 * report into a recording state. Nothing here keeps state; the report is parsed by
 * read_device_state_report, and only the meaning of its number is decided here.
 */
#include "plugins/quorvelle/actor/device_state.h"

#include <fmt/format.h>

#include "plugins/quorvelle/protocol/text_protocol.h"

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
      // Doubled braces are fmt's escape for literal ones, so attempt 2 gives "Reconnecting {
      // attempt: 2 }".
      return fmt::format("Reconnecting {{ attempt: {} }}", state.attempt);
    case ConnectionKind::ManualReconnectNeeded:
      return "ManualReconnectNeeded";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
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

std::optional<DeviceRecordingState> reported_recording_state(std::string_view text) {
  const auto reported = protocol::read_device_state_report(text);
  if (!reported) return std::nullopt;
  if (*reported == 1) return DeviceRecordingState::Recording;
  if (*reported == 2) return DeviceRecordingState::Paused;
  return DeviceRecordingState::Idle;
}

}  // namespace tavio::quorvelle
