#pragma once
// What the device manager knows about the recorder: one plain value, copied and compared field
// by field. The actor is its only regular writer; everyone else reads snapshots.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavio::quorvelle {

enum class ConnectionKind : std::uint8_t {
  Disconnected,
  Scanning,
  Connecting,
  Connected,
  Reconnecting,
  ManualReconnectNeeded,
};

struct ConnectionState {
  ConnectionKind kind = ConnectionKind::Disconnected;
  std::uint32_t attempt = 0;  // Reconnecting only

  static ConnectionState reconnecting(std::uint32_t attempt) {
    return {ConnectionKind::Reconnecting, attempt};
  }
  // Reconnecting values differ by their attempt; the others carry none.
  friend bool operator==(const ConnectionState& a, const ConnectionState& b) {
    return a.kind == b.kind && (a.kind != ConnectionKind::Reconnecting || a.attempt == b.attempt);
  }
};

enum class DeviceRecordingState : std::uint8_t { Idle = 0, Recording = 1, Paused = 2 };

struct DeviceState {
  ConnectionState connection_state;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> serial_number;
  std::optional<std::string> firmware_version;
  bool firmware_v2_or_later = false;
  std::optional<std::uint8_t> battery_level;
  std::optional<std::uint64_t> storage_free_mb;
  std::optional<std::uint64_t> storage_total_mb;
  std::optional<bool> usb_mode_enabled;
  DeviceRecordingState recording_state = DeviceRecordingState::Idle;
  // The recorder was recording before the app learned of it: the app does not own its stream.
  bool recording_pre_existing = false;
  std::optional<std::string> session_id;
  std::optional<std::string> recording_started_at;  // RFC 3339
  std::optional<std::string> recording_file_name;
  std::optional<std::uint64_t> recording_duration_secs;
  bool bulk_sync_active = false;
  bool ota_in_progress = false;
  // "DISCONNECTED_MID_RECORDING" or an error's display text; the UI shows the error form.
  std::optional<std::string> error_message;

  friend bool operator==(const DeviceState&, const DeviceState&) = default;
};

// "Connected", "Reconnecting { attempt: 2 }".
std::string to_log_text(const ConnectionState& state);
// "Idle", "Recording", "Paused".
std::string to_log_text(DeviceRecordingState state);
// The recording state a recorder's state report "MCU&STE&<n>" gives: 1 recording, 2 paused, any
// other number from 0 to 255 idle; none for another text, one without a number, or a number past
// 255 (no state answer at all).
std::optional<DeviceRecordingState> reported_recording_state(std::string_view text);

}  // namespace tavio::quorvelle
