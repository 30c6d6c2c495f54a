#pragma once
// The device plugin's argument records, result records and event payloads. ConnectIpcArgs,
// StartRecordingArgs, PendingRecordingDto and DeleteRecordingsArgs are in
// device_command_records.h.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "plugins/quorvelle/dto/device_command_records.h"

namespace tavio::quorvelle {

// "connect". Holds a binding code: never log it.
struct ConnectArgs {
  std::string device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> binding_code;
  friend bool operator==(const ConnectArgs&, const ConnectArgs&) = default;
};

struct StartScanArgs {
  std::optional<std::uint64_t> timeout_sec;
  friend bool operator==(const StartScanArgs&, const StartScanArgs&) = default;
};

struct SetUsbModeArgs {
  bool enabled = false;
  friend bool operator==(const SetUsbModeArgs&, const SetUsbModeArgs&) = default;
};

struct StartFirmwareUpdateArgs {
  std::string mode;
  std::optional<std::string> file_path;
  std::optional<std::string> download_url;
  std::optional<std::string> target_version;
  std::optional<std::string> device_model;
  friend bool operator==(const StartFirmwareUpdateArgs&, const StartFirmwareUpdateArgs&) = default;
};

// Results.
struct ConnectResultDto {
  std::optional<std::string> confirmed_binding_code;
};
struct BatteryInfoDto {
  std::uint8_t battery_percent = 0;
};
struct StorageInfoDto {
  std::uint64_t free_mb = 0;
  std::uint64_t total_mb = 0;
};
struct NetworkStatusDto {
  bool connected = false;
};
struct BluetoothStatusDto {
  bool available = false;
  std::string permission_status;  // "granted", "denied", "prompt_required"
};

// Event payloads.
struct SyncCompletedPayload {
  std::vector<std::string> local_files;
  std::vector<PendingRecordingDto> device_files;
};
// "quorvelle:sync_failed" is always this object, never a bare text. A run that wrote some
// recordings before its failure names them, as "quorvelle:sync_completed" does ("localFiles",
// "deviceFiles"); the keys are left out when it wrote none.
struct SyncFailedPayload {
  std::string error;
  std::uint32_t retry_count = 0;
  std::vector<std::string> local_files = {};
  std::vector<PendingRecordingDto> device_files = {};
};

struct StreamStateDto {
  enum class Kind { idle, uploading, paused, failed };
  Kind kind = Kind::idle;
  std::uint64_t bytes_uploaded = 0;   // uploading
  std::uint64_t chunks_uploaded = 0;  // uploading
  std::optional<std::string> code;    // failed
  std::string message;                // failed
  bool recoverable = false;           // failed
};

struct StreamErrorDto {
  std::optional<std::string> session_id;
  std::optional<std::string> recording_id;
  std::string code;
  std::string message;
  bool recoverable = false;
  friend bool operator==(const StreamErrorDto&, const StreamErrorDto&) = default;
};

enum class OtaStatus { idle, checking, downloading, starting, transferring, finalizing, completed, rebooting, failed, cancelled };
enum class OtaMode { ble, wifi };
std::string_view ota_status_name(OtaStatus status);

struct OtaStatePayload {
  OtaStatus status = OtaStatus::idle;
  OtaMode mode = OtaMode::ble;
  std::optional<double> progress;
  std::uint64_t transferred_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::optional<std::string> target_version;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
};
struct OtaCompletedPayload {
  std::optional<std::string> target_version;
};
struct OtaFailedPayload {
  std::string error_code;
  std::string error_message;
  OtaStatus status = OtaStatus::failed;
  bool retryable = false;
};

nlohmann::ordered_json to_json(const PendingRecordingDto& r);
nlohmann::ordered_json to_json(const std::vector<PendingRecordingDto>& list);
nlohmann::ordered_json to_json(const ConnectResultDto& r);
nlohmann::ordered_json to_json(const BatteryInfoDto& r);
nlohmann::ordered_json to_json(const StorageInfoDto& r);
nlohmann::ordered_json to_json(const NetworkStatusDto& r);
nlohmann::ordered_json to_json(const BluetoothStatusDto& r);
nlohmann::ordered_json to_json(const SyncCompletedPayload& p);
nlohmann::ordered_json to_json(const SyncFailedPayload& p);
nlohmann::ordered_json to_json(const StreamStateDto& s);
nlohmann::ordered_json to_json(const StreamErrorDto& e);
nlohmann::ordered_json to_json(const OtaStatePayload& p);
nlohmann::ordered_json to_json(const OtaCompletedPayload& p);
nlohmann::ordered_json to_json(const OtaFailedPayload& p);

// The answer of "connect", "ensure_connected_idle" and "force_reconnect". The binding code is
// the recording key: it goes back to the UI only when the UI itself supplied it for this call,
// never when it was taken from the credential store or the built-in default.
ConnectResultDto connect_result_for_ui(const std::optional<std::string>& supplied_by_ui,
                                       const std::optional<std::string>& confirmed);

}  // namespace tavio::quorvelle

namespace tavio::json {
template <>
std::expected<::tavio::quorvelle::ConnectArgs, std::string> read_record(
    const nlohmann::json& value);
template <>
std::expected<::tavio::quorvelle::StartScanArgs, std::string> read_record(
    const nlohmann::json& value);
template <>
std::expected<::tavio::quorvelle::SetUsbModeArgs, std::string> read_record(
    const nlohmann::json& value);
template <>
std::expected<::tavio::quorvelle::StartFirmwareUpdateArgs, std::string> read_record(
    const nlohmann::json& value);
}  // namespace tavio::json
