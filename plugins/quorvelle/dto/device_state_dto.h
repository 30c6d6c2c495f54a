#pragma once
// The recorder's state as the UI sees it: one JSON object tagged by "type". Written byte-exact
// for "get_state" and "quorvelle:state_changed"; read back strictly by the run watcher.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "plugins/quorvelle/actor/device_state.h"

namespace tavio::quorvelle {

struct SyncProgressDto {
  std::uint32_t completed = 0;
  std::uint32_t total = 0;
  std::optional<std::string> current_file;
  std::uint64_t bytes_transferred = 0;
  std::uint64_t bytes_total = 0;
  friend bool operator==(const SyncProgressDto&, const SyncProgressDto&) = default;
};

struct DisconnectedStateDto {
  friend bool operator==(const DisconnectedStateDto&, const DisconnectedStateDto&) = default;
};
struct ScanningStateDto {
  friend bool operator==(const ScanningStateDto&, const ScanningStateDto&) = default;
};
struct ConnectingStateDto {
  std::string device_id;
  friend bool operator==(const ConnectingStateDto&, const ConnectingStateDto&) = default;
};
struct ConnectedStateDto {
  std::string device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> serial_number;
  std::uint8_t battery_level = 0;
  std::optional<std::string> firmware_version;
  std::optional<bool> usb_mode_enabled;
  std::optional<std::uint64_t> storage_total_mb;
  bool recording_pre_existing = false;
  friend bool operator==(const ConnectedStateDto&, const ConnectedStateDto&) = default;
};
struct ReconnectingStateDto {
  std::string device_id;
  std::uint32_t attempt = 0;
  friend bool operator==(const ReconnectingStateDto&, const ReconnectingStateDto&) = default;
};
struct RecordingStateDto {
  std::string device_id;
  std::string session_id;
  std::string started_at;
  bool is_paused = false;
  std::optional<std::string> file_name;
  friend bool operator==(const RecordingStateDto&, const RecordingStateDto&) = default;
};
struct SyncingStateDto {
  std::string device_id;
  SyncProgressDto progress;
  friend bool operator==(const SyncingStateDto&, const SyncingStateDto&) = default;
};
struct ErrorStateDto {
  std::string code;
  std::string message;
  bool recoverable = false;
  friend bool operator==(const ErrorStateDto&, const ErrorStateDto&) = default;
};

struct DeviceStateDto {
  // In tag order: "disconnected", "scanning", "connecting", "connected", "reconnecting",
  // "recording", "syncing", "error".
  std::variant<DisconnectedStateDto, ScanningStateDto, ConnectingStateDto, ConnectedStateDto,
               ReconnectingStateDto, RecordingStateDto, SyncingStateDto, ErrorStateDto>
      value;

  // `now` stands in for a missing recording start time.
  static DeviceStateDto from_state(const DeviceState& state,
                                   std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

  std::string_view tag() const;
  friend bool operator==(const DeviceStateDto&, const DeviceStateDto&) = default;
};

nlohmann::ordered_json to_json(const SyncProgressDto& progress);
nlohmann::ordered_json to_json(const DeviceStateDto& state);
// Compact JSON text, keys in their fixed order.
std::string to_json_text(const DeviceStateDto& state);

// Strict reading of one JSON text: a duplicate key, a missing required key, a number outside
// its field's type, an unknown tag or trailing characters fail with the reader's text.
std::expected<DeviceStateDto, std::string> read_device_state(std::string_view text);
std::expected<DeviceStateDto, std::string> read_device_state(const nlohmann::json& value);
std::expected<SyncProgressDto, std::string> read_sync_progress(const nlohmann::json& value);

}  // namespace tavio::quorvelle
