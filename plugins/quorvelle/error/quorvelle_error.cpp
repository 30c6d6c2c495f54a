#include "plugins/quorvelle/error/quorvelle_error.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/quoted_text.h"

namespace tavio::quorvelle {

namespace {

using Kind = QuorvelleError::Kind;

struct KindInfo {
  std::string_view name;
  std::string_view code;
  // For variants with no field: the whole display text; with one text field: the prefix.
  std::string_view display;
};

// Indexed by Kind; record variants (BleWriteTimeout, DownloadInterrupted, …) build their
// display text in display() and only use name and code from here.
constexpr std::array<KindInfo, QuorvelleError::kKindCount> kKinds{{
    {"NotImplemented", "QUORVELLE_NOT_IMPLEMENTED", "not implemented: "},
    {"PermissionDenied", "QUORVELLE_PERMISSION_DENIED", "permission denied"},
    {"InvalidArgument", "QUORVELLE_INVALID_ARGUMENT", "invalid argument: "},
    {"Internal", "QUORVELLE_INTERNAL", "internal error: "},
    {"ManualReconnectNeeded", "QUORVELLE_RECONNECT_NEEDED", "reconnect required"},
    {"Bluetooth", "QUORVELLE_BLUETOOTH_ERROR", "bluetooth error: "},
    {"BluetoothDisabled", "QUORVELLE_BLUETOOTH_DISABLED", "bluetooth disabled"},
    {"DeviceNotFound", "QUORVELLE_DEVICE_NOT_FOUND", "device not found: "},
    {"Connection", "QUORVELLE_CONNECTION_ERROR", "connection error: "},
    {"BleWriteTimeout", "QUORVELLE_BLE_WRITE_TIMEOUT", ""},
    {"BindingCodeMismatch", "QUORVELLE_BINDING_CODE_MISMATCH", "binding code mismatch"},
    {"Protocol", "QUORVELLE_PROTOCOL_ERROR", "protocol error: "},
    {"Sync", "QUORVELLE_SYNC_ERROR", "sync error: "},
    {"DownloadInterrupted", "QUORVELLE_DOWNLOAD_INTERRUPTED", ""},
    {"Http", "QUORVELLE_HTTP_ERROR", "http error: "},
    {"Auth", "QUORVELLE_AUTH_ERROR", "auth error: "},
    {"OtaStartHandshakeTimeout", "QUORVELLE_OTA_HANDSHAKE_TIMEOUT", "OTA start handshake timed out"},
    {"OtaFrameWriteFailed", "QUORVELLE_OTA_FRAME_WRITE_FAILED", "OTA frame write failed: "},
    {"OtaCompletionTimeout", "QUORVELLE_OTA_COMPLETION_TIMEOUT", "OTA completion timed out"},
    {"OtaDeviceError", "QUORVELLE_OTA_DEVICE_ERROR", "OTA device error: "},
    {"OtaCancelled", "QUORVELLE_OTA_CANCELLED", "OTA cancelled"},
    {"FirmwareDownloadFailed", "QUORVELLE_FIRMWARE_DOWNLOAD_FAILED", "firmware download failed: "},
    {"FirmwareMetadataFetchFailed", "QUORVELLE_FIRMWARE_METADATA_FAILED", "firmware metadata fetch failed: "},
    {"BatteryTooLow", "QUORVELLE_BATTERY_TOO_LOW", ""},
    {"OtaAlreadyActive", "QUORVELLE_OTA_ALREADY_ACTIVE", "OTA already active"},
    {"OtaInProgress", "QUORVELLE_OTA_IN_PROGRESS", "OTA in progress \u2014 command blocked"},
    {"WifiSetupFailed", "QUORVELLE_WIFI_SETUP_FAILED", ""},
    {"WifiConnectionFailed", "QUORVELLE_WIFI_CONNECTION_FAILED", "wifi connection failed: "},
    {"WifiTimeout", "QUORVELLE_WIFI_TIMEOUT", ""},
    {"WifiTcpError", "QUORVELLE_WIFI_TCP_ERROR", ""},
    {"ChunkCrcMismatch", "QUORVELLE_CHUNK_CRC_MISMATCH", ""},
    {"ChunkDecryptFailed", "QUORVELLE_CHUNK_DECRYPT_FAILED", ""},
    {"ChunkedProtocol", "QUORVELLE_CHUNKED_PROTOCOL_ERROR", "chunked protocol error: "},
    {"ChunkedTransport", "", ""},
    {"DeleteSessionRefused", "QUORVELLE_DELETE_SESSION_REFUSED", ""},
}};

const KindInfo& info(Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

bool has_no_field(Kind kind) {
  switch (kind) {
    case Kind::PermissionDenied: case Kind::ManualReconnectNeeded: case Kind::BluetoothDisabled:
    case Kind::BindingCodeMismatch: case Kind::OtaStartHandshakeTimeout: case Kind::OtaCompletionTimeout:
    case Kind::OtaCancelled: case Kind::OtaAlreadyActive: case Kind::OtaInProgress:
      return true;
    default:
      return false;
  }
}

bool is_record(Kind kind) {
  switch (kind) {
    case Kind::BleWriteTimeout: case Kind::DownloadInterrupted: case Kind::BatteryTooLow:
    case Kind::WifiSetupFailed: case Kind::WifiTimeout: case Kind::WifiTcpError:
    case Kind::ChunkCrcMismatch: case Kind::ChunkDecryptFailed: case Kind::DeleteSessionRefused:
      return true;
    default:
      return false;
  }
}

template <typename T>
std::string optional_form(const std::optional<T>& value, std::string (*form)(const T&)) {
  return value ? "Some(" + form(*value) + ")" : std::string("None");
}

}  // namespace

QuorvelleError QuorvelleError::plain(Kind kind) { return QuorvelleError(kind); }

QuorvelleError QuorvelleError::with_text(Kind kind, std::string text) {
  QuorvelleError e(kind);
  e.text_ = std::move(text);
  return e;
}

QuorvelleError QuorvelleError::ble_write_timeout(std::uint64_t timeout_secs, std::uint64_t bytes) {
  QuorvelleError e(Kind::BleWriteTimeout);
  e.n1_ = timeout_secs;
  e.n2_ = bytes;
  return e;
}

QuorvelleError QuorvelleError::download_interrupted(std::optional<std::uint64_t> total_len, std::uint64_t received_len,
                                                    std::string message) {
  QuorvelleError e(Kind::DownloadInterrupted);
  e.total_len_ = total_len;
  e.n1_ = received_len;
  e.text_ = std::move(message);
  return e;
}

QuorvelleError QuorvelleError::battery_too_low(std::uint8_t current, std::uint8_t required) {
  QuorvelleError e(Kind::BatteryTooLow);
  e.n1_ = current;
  e.n2_ = required;
  return e;
}

QuorvelleError QuorvelleError::wifi_setup_failed(std::string step, std::string reason) {
  QuorvelleError e(Kind::WifiSetupFailed);
  e.text_ = std::move(step);
  e.text2_ = std::move(reason);
  return e;
}

QuorvelleError QuorvelleError::wifi_timeout(std::string kind) { return with_text(Kind::WifiTimeout, std::move(kind)); }

QuorvelleError QuorvelleError::wifi_tcp_error(std::string msg, std::optional<std::string> io_kind) {
  QuorvelleError e(Kind::WifiTcpError);
  e.text_ = std::move(msg);
  e.io_kind_ = std::move(io_kind);
  return e;
}

QuorvelleError QuorvelleError::chunk_crc_mismatch(std::string idx, std::uint32_t expected, std::uint32_t actual) {
  QuorvelleError e(Kind::ChunkCrcMismatch);
  e.text_ = std::move(idx);
  e.n1_ = expected;
  e.n2_ = actual;
  return e;
}

QuorvelleError QuorvelleError::chunk_decrypt_failed(std::string idx, std::string reason) {
  QuorvelleError e(Kind::ChunkDecryptFailed);
  e.text_ = std::move(idx);
  e.text2_ = std::move(reason);
  return e;
}

QuorvelleError QuorvelleError::delete_session_refused(std::string date, std::string sess_id) {
  QuorvelleError e(Kind::DeleteSessionRefused);
  e.text_ = std::move(date);
  e.text2_ = std::move(sess_id);
  return e;
}

std::string QuorvelleError::display() const {
  switch (kind_) {
    case Kind::BleWriteTimeout:
      return fmt::format("BLE write timed out after {}s ({} bytes)", n1_, n2_);
    case Kind::DownloadInterrupted:
      return fmt::format("download interrupted: {} (received {}/{} bytes)", text_, n1_,
                         total_len_ ? std::to_string(*total_len_) : std::string("?"));
    case Kind::BatteryTooLow:
      return fmt::format("battery too low: {}% (requires {}%)", n1_, n2_);
    case Kind::WifiSetupFailed:
      return fmt::format("wifi setup failed at step '{}': {}", text_, text2_);
    case Kind::WifiTimeout:
      return fmt::format("wifi transfer timed out ({})", text_);
    case Kind::WifiTcpError:
      return "wifi tcp error: " + text_;
    case Kind::ChunkCrcMismatch:
      return fmt::format("chunk crc mismatch: idx={} expected={:08x} actual={:08x}", text_, n1_, n2_);
    case Kind::ChunkDecryptFailed:
      return fmt::format("chunk decrypt failed: idx={}: {}", text_, text2_);
    case Kind::DeleteSessionRefused:
      return fmt::format("delete session refused by device: date={} sess={}", text_, text2_);
    case Kind::ChunkedTransport:
      return text_;
    default:
      break;
  }
  if (has_no_field(kind_)) return std::string(info(kind_).display);
  return std::string(info(kind_).display) + text_;
}

std::string QuorvelleError::error_code() const {
  if (kind_ == Kind::ChunkedTransport) return text_;
  return std::string(info(kind_).code);
}

nlohmann::ordered_json QuorvelleError::serialize() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["message"] = display();
  out["error_code"] = error_code();
  return out;
}

std::string QuorvelleError::debug_format() const {
  const std::string name(info(kind_).name);
  if (has_no_field(kind_)) return name;
  if (!is_record(kind_)) return name + "(" + quoted_text(text_) + ")";
  auto number = [](const std::uint64_t& n) { return std::to_string(n); };
  std::string fields;
  switch (kind_) {
    case Kind::BleWriteTimeout:
      fields = fmt::format("timeout_secs: {}, bytes: {}", n1_, n2_);
      break;
    case Kind::DownloadInterrupted:
      fields = fmt::format("total_len: {}, received_len: {}, message: {}",
                           optional_form<std::uint64_t>(total_len_, +number), n1_, quoted_text(text_));
      break;
    case Kind::BatteryTooLow:
      fields = fmt::format("current: {}, required: {}", n1_, n2_);
      break;
    case Kind::WifiSetupFailed:
      fields = fmt::format("step: {}, reason: {}", quoted_text(text_), quoted_text(text2_));
      break;
    case Kind::WifiTimeout:
      fields = "kind: " + quoted_text(text_);
      break;
    case Kind::WifiTcpError:
      fields = fmt::format("msg: {}, kind: {}", quoted_text(text_),
                           optional_form<std::string>(io_kind_, +[](const std::string& s) { return s; }));
      break;
    case Kind::ChunkCrcMismatch:
      fields = fmt::format("idx: {}, expected: {}, actual: {}", quoted_text(text_), n1_, n2_);
      break;
    case Kind::ChunkDecryptFailed:
      fields = fmt::format("idx: {}, reason: {}", quoted_text(text_), quoted_text(text2_));
      break;
    case Kind::DeleteSessionRefused:
      fields = fmt::format("date: {}, sess_id: {}", quoted_text(text_), quoted_text(text2_));
      break;
    default:
      break;
  }
  return name + " { " + fields + " }";
}

}  // namespace tavio::quorvelle
