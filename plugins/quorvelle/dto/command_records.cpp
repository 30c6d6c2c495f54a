#include "plugins/quorvelle/dto/command_records.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "plugins/quorvelle/dto/unsigned_field.h"

namespace tavio::quorvelle {

namespace {
using OJson = nlohmann::ordered_json;
OJson optional_text(const std::optional<std::string>& text) { return text ? OJson(*text) : OJson(nullptr); }
constexpr std::array<std::string_view, 10> kOtaStatus{"idle",         "checking",   "downloading", "starting",
                                                      "transferring", "finalizing", "completed",   "rebooting",
                                                      "failed",       "cancelled"};
}  // namespace

std::string_view ota_status_name(OtaStatus status) { return kOtaStatus[static_cast<std::size_t>(status)]; }

OJson to_json(const PendingRecordingDto& r) {
  OJson out = OJson::object();
  out["dir"] = r.dir;
  out["name"] = r.name;
  return out;
}

OJson to_json(const std::vector<PendingRecordingDto>& list) {
  OJson out = OJson::array();
  for (const auto& r : list) out.push_back(to_json(r));
  return out;
}

OJson to_json(const ConnectResultDto& r) { return OJson{{"confirmedBindingCode", optional_text(r.confirmed_binding_code)}}; }
OJson to_json(const BatteryInfoDto& r) { return OJson{{"batteryPercent", r.battery_percent}}; }

OJson to_json(const StorageInfoDto& r) {
  OJson out = OJson::object();
  out["freeMb"] = r.free_mb;
  out["totalMb"] = r.total_mb;
  return out;
}

OJson to_json(const NetworkStatusDto& r) { return OJson{{"connected", r.connected}}; }

OJson to_json(const BluetoothStatusDto& r) {
  OJson out = OJson::object();
  out["available"] = r.available;
  out["permissionStatus"] = r.permission_status;
  return out;
}

OJson to_json(const SyncCompletedPayload& p) {
  OJson out = OJson::object();
  out["fileCount"] = static_cast<std::uint32_t>(p.local_files.size());
  out["localFiles"] = p.local_files;
  out["deviceFiles"] = to_json(p.device_files);
  return out;
}

OJson to_json(const SyncFailedPayload& p) {
  OJson out = OJson::object();
  out["error"] = p.error;
  out["retryCount"] = p.retry_count;
  if (!p.local_files.empty()) {
    out["localFiles"] = p.local_files;
    out["deviceFiles"] = to_json(p.device_files);
  }
  return out;
}

OJson to_json(const StreamStateDto& s) {
  OJson out = OJson::object();
  switch (s.kind) {
    case StreamStateDto::Kind::idle: out["type"] = "idle"; break;
    case StreamStateDto::Kind::paused: out["type"] = "paused"; break;
    case StreamStateDto::Kind::uploading:
      out["type"] = "uploading";
      out["bytesUploaded"] = s.bytes_uploaded;
      out["chunksUploaded"] = s.chunks_uploaded;
      break;
    case StreamStateDto::Kind::failed:
      out["type"] = "failed";
      out["code"] = optional_text(s.code);
      out["message"] = s.message;
      out["recoverable"] = s.recoverable;
      break;
  }
  return out;
}

OJson to_json(const StreamErrorDto& e) {
  OJson out = OJson::object();
  out["sessionId"] = optional_text(e.session_id);
  out["recordingId"] = optional_text(e.recording_id);
  out["code"] = e.code;
  out["message"] = e.message;
  out["recoverable"] = e.recoverable;
  return out;
}

OJson to_json(const OtaStatePayload& p) {
  OJson out = OJson::object();
  out["status"] = ota_status_name(p.status);
  out["mode"] = p.mode == OtaMode::ble ? "ble" : "wifi";
  out["progress"] = p.progress && std::isfinite(*p.progress) ? OJson(*p.progress) : OJson(nullptr);
  out["transferredBytes"] = p.transferred_bytes;
  out["totalBytes"] = p.total_bytes;
  out["targetVersion"] = optional_text(p.target_version);
  out["errorCode"] = optional_text(p.error_code);
  out["errorMessage"] = optional_text(p.error_message);
  return out;
}

OJson to_json(const OtaCompletedPayload& p) { return OJson{{"targetVersion", optional_text(p.target_version)}}; }

OJson to_json(const OtaFailedPayload& p) {
  OJson out = OJson::object();
  out["errorCode"] = p.error_code;
  out["errorMessage"] = p.error_message;
  out["status"] = ota_status_name(p.status);
  out["retryable"] = p.retryable;
  return out;
}

ConnectResultDto connect_result_for_ui(const std::optional<std::string>& supplied_by_ui,
                                       const std::optional<std::string>& confirmed) {
  if (!supplied_by_ui || !confirmed || *supplied_by_ui != *confirmed) return {};
  return {confirmed};
}

}  // namespace tavio::quorvelle

namespace tavio::json {

namespace {
using Json = nlohmann::json;
}  // namespace

template <>
std::expected<quorvelle::ConnectArgs, std::string> read_record(const Json& value) {
  using R = quorvelle::ConnectArgs;
  static constexpr RecordShape kShape{"ConnectArgs", "struct ConnectArgs with 3 elements"};
  static constexpr std::array<FieldSpec<R>, 3> kFields{{
      {"deviceId", Presence::required, &read_member<&R::device_id, read_string>},
      {"deviceName", Presence::optional_default, &read_member<&R::device_name, read_string>},
      {"bindingCode", Presence::optional_default, &read_member<&R::binding_code, read_string>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<quorvelle::StartScanArgs, std::string> read_record(const Json& value) {
  using R = quorvelle::StartScanArgs;
  static constexpr RecordShape kShape{"StartScanArgs", "struct StartScanArgs with 1 element"};
  static constexpr std::array<FieldSpec<R>, 1> kFields{{
      {"timeoutSec", Presence::optional,
       [](const Json& v, R& r) -> FieldError { return quorvelle::read_unsigned_json(v, r.timeout_sec); }},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<quorvelle::SetUsbModeArgs, std::string> read_record(const Json& value) {
  using R = quorvelle::SetUsbModeArgs;
  static constexpr RecordShape kShape{"SetUsbModeArgs", "struct SetUsbModeArgs with 1 element"};
  static constexpr std::array<FieldSpec<R>, 1> kFields{{
      {"enabled", Presence::required, &read_member<&R::enabled, read_bool>},
  }};
  return read_record_fields(value, kShape, kFields);
}

template <>
std::expected<quorvelle::StartFirmwareUpdateArgs, std::string> read_record(const Json& value) {
  using R = quorvelle::StartFirmwareUpdateArgs;
  static constexpr RecordShape kShape{"StartFirmwareUpdateArgs", "struct StartFirmwareUpdateArgs with 5 elements"};
  static constexpr std::array<FieldSpec<R>, 5> kFields{{
      {"mode", Presence::required, &read_member<&R::mode, read_string>},
      {"filePath", Presence::optional_default, &read_member<&R::file_path, read_string>},
      {"downloadUrl", Presence::optional_default, &read_member<&R::download_url, read_string>},
      {"targetVersion", Presence::optional_default, &read_member<&R::target_version, read_string>},
      {"deviceModel", Presence::optional_default, &read_member<&R::device_model, read_string>},
  }};
  return read_record_fields(value, kShape, kFields);
}

}  // namespace tavio::json
