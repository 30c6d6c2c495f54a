#pragma once
// The shared state of the device manager as its readers take it: a plain snapshot copied under
// the state's lock.

#include <cstdint>
#include <optional>
#include <string>

namespace tavio::quorvelle {

enum class ConnectionKind : std::uint8_t {
  Disconnected, Scanning, Connecting, Connected, Reconnecting, ManualReconnectNeeded,
};

struct ConnectionState {
  ConnectionKind kind = ConnectionKind::Disconnected;
  std::uint32_t attempt = 0;  // Reconnecting only
  friend bool operator==(const ConnectionState&, const ConnectionState&) = default;
};

enum class DeviceRecordingState : std::uint8_t { Idle, Recording, Paused };

struct DeviceState {
  ConnectionState connection;
  // "DISCONNECTED_MID_RECORDING" or an error's display text.
  std::optional<std::string> last_error;
  std::optional<std::string> device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> serial_number;
  std::optional<std::string> firmware_version;
  std::optional<std::uint64_t> storage_total_mb;
  std::optional<std::uint8_t> battery_level;
  std::optional<bool> usb_mode_enabled;
  DeviceRecordingState recording = DeviceRecordingState::Idle;
  bool recording_pre_existing = false;
  std::optional<std::string> session_id;
  std::optional<std::string> recording_started_at;  // RFC 3339
  std::optional<std::string> recording_file_name;
  bool device_recording = false;
  bool bulk_sync_running = false;
  bool firmware_update_running = false;
};

}  // namespace tavio::quorvelle
