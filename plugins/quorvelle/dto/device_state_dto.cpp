#include "plugins/quorvelle/dto/device_state_dto.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/json_strict.h"
#include "base/record_reader.h"
#include "base/rfc3339.h"
#include "plugins/quorvelle/dto/unsigned_field.h"

namespace tavio::quorvelle {

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using json::FieldError;
using json::invalid_type;
using json::missing_field;

constexpr std::array<std::string_view, 8> kTags{"disconnected", "scanning",  "connecting", "connected",
                                                "reconnecting", "recording", "syncing",    "error"};
constexpr std::string_view kUnknownDevice = "unknown";
constexpr std::string_view kMidRecording = "DISCONNECTED_MID_RECORDING";

OJson optional_state_text(const std::optional<std::string>& text) {
  return text ? OJson(*text) : OJson(nullptr);
}

// Field readers over an object already checked for duplicate keys. A key that is there with
// null counts as absent for optional fields and as a wrong type for required ones.
const Json* find(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

FieldError read_text(const Json& object, std::string_view key, std::string& into) {
  const Json* v = find(object, key);
  if (!v) return missing_field(key);
  if (!v->is_string()) return invalid_type(*v, "a string");
  into = v->get<std::string>();
  return std::nullopt;
}

FieldError read_text(const Json& object, std::string_view key, std::optional<std::string>& into) {
  const Json* v = find(object, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) return invalid_type(*v, "a string");
  into = v->get<std::string>();
  return std::nullopt;
}

FieldError read_flag(const Json& object, std::string_view key, bool& into) {
  const Json* v = find(object, key);
  if (!v) return missing_field(key);
  if (!v->is_boolean()) return invalid_type(*v, "a boolean");
  into = v->get<bool>();
  return std::nullopt;
}

FieldError read_flag(const Json& object, std::string_view key, std::optional<bool>& into) {
  const Json* v = find(object, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) return invalid_type(*v, "a boolean");
  into = v->get<bool>();
  return std::nullopt;
}

template <typename T>
FieldError read_unsigned(const Json& object, std::string_view key, T& into) {
  const Json* v = find(object, key);
  if (!v) return missing_field(key);
  return read_unsigned_json(*v, into);
}

template <typename T>
FieldError read_unsigned(const Json& object, std::string_view key, std::optional<T>& into) {
  const Json* v = find(object, key);
  if (!v || v->is_null()) return std::nullopt;
  return read_unsigned_json(*v, into);
}

// Runs the readers in order and stops at the first failure.
template <typename... Errors>
FieldError first_error(Errors&&... errors) {
  FieldError out;
  ((out = out ? out : std::move(errors)), ...);
  return out;
}

std::string unknown_tag(std::string_view tag) {
  std::string out = "unknown variant `" + std::string(tag) + "`, expected one of ";
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(kTags[i]) + "`";
  }
  return out;
}

}  // namespace

DeviceStateDto DeviceStateDto::from_state(const DeviceState& state, std::chrono::system_clock::time_point now) {
  const std::string device_id = state.device_id.value_or(std::string(kUnknownDevice));
  const auto kind = state.connection_state.kind;
  if (kind == ConnectionKind::ManualReconnectNeeded) return {DisconnectedStateDto{}};
  if (state.error_message) {
    if (*state.error_message == kMidRecording) {
      return {ErrorStateDto{std::string(kMidRecording),
                            "Device disconnected. Recording continues on the device \u2014 reconnect to sync later.",
                            true}};
    }
    return {ErrorStateDto{"UNKNOWN", *state.error_message, true}};
  }
  switch (kind) {
    case ConnectionKind::Disconnected:
    case ConnectionKind::ManualReconnectNeeded:
      return {DisconnectedStateDto{}};
    case ConnectionKind::Scanning:
      return {ScanningStateDto{}};
    case ConnectionKind::Connecting:
      return {ConnectingStateDto{device_id}};
    case ConnectionKind::Reconnecting:
      return {ReconnectingStateDto{device_id, state.connection_state.attempt}};
    case ConnectionKind::Connected:
      break;
  }
  if (state.recording_state == DeviceRecordingState::Idle || state.recording_pre_existing) {
    return {ConnectedStateDto{device_id, state.device_name, state.serial_number, state.battery_level.value_or(0),
                              state.firmware_version, state.usb_mode_enabled, state.storage_total_mb,
                              state.recording_pre_existing}};
  }
  return {RecordingStateDto{device_id, state.session_id.value_or(std::string(kUnknownDevice)),
                            state.recording_started_at.value_or(time_text::rfc3339_utc(now)),
                            state.recording_state == DeviceRecordingState::Paused, state.recording_file_name}};
}

std::string_view DeviceStateDto::tag() const { return kTags[value.index()]; }

OJson to_json(const SyncProgressDto& p) {
  OJson out = OJson::object();
  out["completed"] = p.completed;
  out["total"] = p.total;
  out["currentFile"] = optional_state_text(p.current_file);
  out["bytesTransferred"] = p.bytes_transferred;
  out["bytesTotal"] = p.bytes_total;
  return out;
}

OJson to_json(const DeviceStateDto& state) {
  OJson out = OJson::object();
  out["type"] = state.tag();
  std::visit(
      [&out](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, ConnectingStateDto>) {
          out["deviceId"] = s.device_id;
        } else if constexpr (std::is_same_v<S, ConnectedStateDto>) {
          out["deviceId"] = s.device_id;
          out["deviceName"] = optional_state_text(s.device_name);
          out["serialNumber"] = optional_state_text(s.serial_number);
          out["batteryLevel"] = s.battery_level;
          out["firmwareVersion"] = optional_state_text(s.firmware_version);
          if (s.usb_mode_enabled) out["usbModeEnabled"] = *s.usb_mode_enabled;
          if (s.storage_total_mb) out["storageTotalMb"] = *s.storage_total_mb;
          out["recordingPreExisting"] = s.recording_pre_existing;
        } else if constexpr (std::is_same_v<S, ReconnectingStateDto>) {
          out["deviceId"] = s.device_id;
          out["attempt"] = s.attempt;
        } else if constexpr (std::is_same_v<S, RecordingStateDto>) {
          out["deviceId"] = s.device_id;
          out["sessionId"] = s.session_id;
          out["startedAt"] = s.started_at;
          out["isPaused"] = s.is_paused;
          if (s.file_name) out["fileName"] = *s.file_name;
        } else if constexpr (std::is_same_v<S, SyncingStateDto>) {
          out["deviceId"] = s.device_id;
          out["progress"] = to_json(s.progress);
        } else if constexpr (std::is_same_v<S, ErrorStateDto>) {
          out["code"] = s.code;
          out["message"] = s.message;
          out["recoverable"] = s.recoverable;
        }
      },
      state.value);
  return out;
}

std::string to_json_text(const DeviceStateDto& state) { return to_json(state).dump(); }

std::expected<SyncProgressDto, std::string> read_sync_progress(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct SyncProgressDto"));
  SyncProgressDto p;
  if (auto error = first_error(read_unsigned(v, "completed", p.completed), read_unsigned(v, "total", p.total),
                               read_text(v, "currentFile", p.current_file),
                               read_unsigned(v, "bytesTransferred", p.bytes_transferred),
                               read_unsigned(v, "bytesTotal", p.bytes_total))) {
    return std::unexpected(std::move(*error));
  }
  return p;
}

std::expected<DeviceStateDto, std::string> read_device_state(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "internally tagged enum DeviceStateDto"));
  const Json* type = find(v, "type");
  if (!type) return std::unexpected(missing_field("type"));
  if (!type->is_string()) return std::unexpected(invalid_type(*type, "variant identifier"));
  const auto tag = type->get<std::string>();
  std::size_t index = kTags.size();
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (kTags[i] == tag) index = i;
  }
  // The state is taken by reference: its fields are filled by the readers of the same call.
  auto done = [](FieldError error, auto& state) -> std::expected<DeviceStateDto, std::string> {
    if (error) return std::unexpected(std::move(*error));
    return DeviceStateDto{std::move(state)};
  };
  switch (index) {
    case 0: return DeviceStateDto{DisconnectedStateDto{}};
    case 1: return DeviceStateDto{ScanningStateDto{}};
    case 2: {
      ConnectingStateDto s;
      return done(read_text(v, "deviceId", s.device_id), s);
    }
    case 3: {
      ConnectedStateDto s;
      auto error = first_error(
          read_text(v, "deviceId", s.device_id), read_text(v, "deviceName", s.device_name),
          read_text(v, "serialNumber", s.serial_number), read_unsigned(v, "batteryLevel", s.battery_level),
          read_text(v, "firmwareVersion", s.firmware_version), read_flag(v, "usbModeEnabled", s.usb_mode_enabled),
          read_unsigned(v, "storageTotalMb", s.storage_total_mb),
          read_flag(v, "recordingPreExisting", s.recording_pre_existing));
      return done(std::move(error), s);
    }
    case 4: {
      ReconnectingStateDto s;
      return done(first_error(read_text(v, "deviceId", s.device_id), read_unsigned(v, "attempt", s.attempt)), s);
    }
    case 5: {
      RecordingStateDto s;
      auto error = first_error(read_text(v, "deviceId", s.device_id), read_text(v, "sessionId", s.session_id),
                               read_text(v, "startedAt", s.started_at), read_flag(v, "isPaused", s.is_paused),
                               read_text(v, "fileName", s.file_name));
      return done(std::move(error), s);
    }
    case 6: {
      SyncingStateDto s;
      if (auto error = read_text(v, "deviceId", s.device_id)) return std::unexpected(std::move(*error));
      const Json* progress = find(v, "progress");
      if (!progress) return std::unexpected(missing_field("progress"));
      auto read = read_sync_progress(*progress);
      if (!read) return std::unexpected(std::move(read.error()));
      s.progress = std::move(*read);
      return DeviceStateDto{std::move(s)};
    }
    case 7: {
      ErrorStateDto s;
      auto error = first_error(read_text(v, "code", s.code), read_text(v, "message", s.message),
                               read_flag(v, "recoverable", s.recoverable));
      return done(std::move(error), s);
    }
    default:
      return std::unexpected(unknown_tag(tag));
  }
}

std::expected<DeviceStateDto, std::string> read_device_state(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) {
    const auto& e = parsed.error();
    const auto where = " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
    if (e.message.starts_with("duplicate key \"")) {
      // duplicate key "x" → duplicate field `x`
      std::string key = e.message.substr(15);
      if (!key.empty() && key.back() == '"') key.pop_back();
      return std::unexpected("duplicate field `" + key + "`" + where);
    }
    if (e.message.find("expected end of input") != std::string::npos) {
      return std::unexpected("trailing characters" + where);
    }
    return std::unexpected(e.to_string());
  }
  return read_device_state(*parsed);
}

}  // namespace tavio::quorvelle
