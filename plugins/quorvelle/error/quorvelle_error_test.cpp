#include "plugins/quorvelle/error/quorvelle_error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace tavio::quorvelle {
namespace {

using E = QuorvelleError;
using K = QuorvelleError::Kind;

struct Row {
  E error;
  std::string display;
  std::string code;
  std::string debug;
};

// Every variant once, in declaration order.
std::vector<Row> table() {
  return {
      {E::not_implemented("wifi ota"), "not implemented: wifi ota", "QUORVELLE_NOT_IMPLEMENTED", "NotImplemented(\"wifi ota\")"},
      {E::plain(K::PermissionDenied), "permission denied", "QUORVELLE_PERMISSION_DENIED", "PermissionDenied"},
      {E::invalid_argument("mode"), "invalid argument: mode", "QUORVELLE_INVALID_ARGUMENT", "InvalidArgument(\"mode\")"},
      {E::internal("DEVICE_MANAGER_ACTOR_CLOSED"), "internal error: DEVICE_MANAGER_ACTOR_CLOSED", "QUORVELLE_INTERNAL",
       "Internal(\"DEVICE_MANAGER_ACTOR_CLOSED\")"},
      {E::plain(K::ManualReconnectNeeded), "reconnect required", "QUORVELLE_RECONNECT_NEEDED", "ManualReconnectNeeded"},
      {E::with_text(K::Bluetooth, "adapter off"), "bluetooth error: adapter off", "QUORVELLE_BLUETOOTH_ERROR",
       "Bluetooth(\"adapter off\")"},
      {E::plain(K::BluetoothDisabled), "bluetooth disabled", "QUORVELLE_BLUETOOTH_DISABLED", "BluetoothDisabled"},
      {E::device_not_found("Q1"), "device not found: Q1", "QUORVELLE_DEVICE_NOT_FOUND", "DeviceNotFound(\"Q1\")"},
      {E::connection("NOT_CONNECTED"), "connection error: NOT_CONNECTED", "QUORVELLE_CONNECTION_ERROR",
       "Connection(\"NOT_CONNECTED\")"},
      {E::ble_write_timeout(5, 244), "BLE write timed out after 5s (244 bytes)", "QUORVELLE_BLE_WRITE_TIMEOUT",
       "BleWriteTimeout { timeout_secs: 5, bytes: 244 }"},
      {E::plain(K::BindingCodeMismatch), "binding code mismatch", "QUORVELLE_BINDING_CODE_MISMATCH", "BindingCodeMismatch"},
      {E::protocol("bad reply"), "protocol error: bad reply", "QUORVELLE_PROTOCOL_ERROR", "Protocol(\"bad reply\")"},
      {E::sync(""), "sync error: ", "QUORVELLE_SYNC_ERROR", "Sync(\"\")"},
      {E::download_interrupted(std::nullopt, 1024, "stream closed"),
       "download interrupted: stream closed (received 1024/? bytes)", "QUORVELLE_DOWNLOAD_INTERRUPTED",
       "DownloadInterrupted { total_len: None, received_len: 1024, message: \"stream closed\" }"},
      {E::with_text(K::Http, "503"), "http error: 503", "QUORVELLE_HTTP_ERROR", "Http(\"503\")"},
      {E::with_text(K::Auth, "expired"), "auth error: expired", "QUORVELLE_AUTH_ERROR", "Auth(\"expired\")"},
      {E::plain(K::OtaStartHandshakeTimeout), "OTA start handshake timed out", "QUORVELLE_OTA_HANDSHAKE_TIMEOUT",
       "OtaStartHandshakeTimeout"},
      {E::with_text(K::OtaFrameWriteFailed, "gatt"), "OTA frame write failed: gatt", "QUORVELLE_OTA_FRAME_WRITE_FAILED",
       "OtaFrameWriteFailed(\"gatt\")"},
      {E::plain(K::OtaCompletionTimeout), "OTA completion timed out", "QUORVELLE_OTA_COMPLETION_TIMEOUT",
       "OtaCompletionTimeout"},
      {E::with_text(K::OtaDeviceError, "crc"), "OTA device error: crc", "QUORVELLE_OTA_DEVICE_ERROR",
       "OtaDeviceError(\"crc\")"},
      {E::plain(K::OtaCancelled), "OTA cancelled", "QUORVELLE_OTA_CANCELLED", "OtaCancelled"},
      {E::with_text(K::FirmwareDownloadFailed, "404"), "firmware download failed: 404",
       "QUORVELLE_FIRMWARE_DOWNLOAD_FAILED", "FirmwareDownloadFailed(\"404\")"},
      {E::with_text(K::FirmwareMetadataFetchFailed, "dns"), "firmware metadata fetch failed: dns",
       "QUORVELLE_FIRMWARE_METADATA_FAILED", "FirmwareMetadataFetchFailed(\"dns\")"},
      {E::battery_too_low(15, 30), "battery too low: 15% (requires 30%)", "QUORVELLE_BATTERY_TOO_LOW",
       "BatteryTooLow { current: 15, required: 30 }"},
      {E::plain(K::OtaAlreadyActive), "OTA already active", "QUORVELLE_OTA_ALREADY_ACTIVE", "OtaAlreadyActive"},
      {E::plain(K::OtaInProgress), "OTA in progress \u2014 command blocked", "QUORVELLE_OTA_IN_PROGRESS", "OtaInProgress"},
      {E::wifi_setup_failed("join", "no ssid"), "wifi setup failed at step 'join': no ssid",
       "QUORVELLE_WIFI_SETUP_FAILED", "WifiSetupFailed { step: \"join\", reason: \"no ssid\" }"},
      {E::with_text(K::WifiConnectionFailed, "refused"), "wifi connection failed: refused",
       "QUORVELLE_WIFI_CONNECTION_FAILED", "WifiConnectionFailed(\"refused\")"},
      {E::wifi_timeout("tcp_connect"), "wifi transfer timed out (tcp_connect)", "QUORVELLE_WIFI_TIMEOUT",
       "WifiTimeout { kind: \"tcp_connect\" }"},
      {E::wifi_tcp_error("read failed", "TimedOut"), "wifi tcp error: read failed", "QUORVELLE_WIFI_TCP_ERROR",
       "WifiTcpError { msg: \"read failed\", kind: Some(TimedOut) }"},
      {E::chunk_crc_mismatch("3", 0x1A2B, 0), "chunk crc mismatch: idx=3 expected=00001a2b actual=00000000",
       "QUORVELLE_CHUNK_CRC_MISMATCH", "ChunkCrcMismatch { idx: \"3\", expected: 6699, actual: 0 }"},
      {E::chunk_decrypt_failed("7", "bad padding"), "chunk decrypt failed: idx=7: bad padding",
       "QUORVELLE_CHUNK_DECRYPT_FAILED", "ChunkDecryptFailed { idx: \"7\", reason: \"bad padding\" }"},
      {E::with_text(K::ChunkedProtocol, "short header"), "chunked protocol error: short header",
       "QUORVELLE_CHUNKED_PROTOCOL_ERROR", "ChunkedProtocol(\"short header\")"},
      {E::chunked_transport("CHUNKED_LIST_SESSIONS_TIMEOUT"), "CHUNKED_LIST_SESSIONS_TIMEOUT",
       "CHUNKED_LIST_SESSIONS_TIMEOUT", "ChunkedTransport(\"CHUNKED_LIST_SESSIONS_TIMEOUT\")"},
      {E::delete_session_refused("20240101", "s9"), "delete session refused by device: date=20240101 sess=s9",
       "QUORVELLE_DELETE_SESSION_REFUSED", "DeleteSessionRefused { date: \"20240101\", sess_id: \"s9\" }"},
  };
}

TEST(QuorvelleError, EveryVariantHasItsTextCodeAndLogForm) {
  const auto rows = table();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(QuorvelleError::kKindCount));
  std::set<K> kinds;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.debug);
    EXPECT_EQ(static_cast<std::size_t>(row.error.kind()), i);
    kinds.insert(row.error.kind());
    EXPECT_EQ(row.error.display(), row.display);
    EXPECT_EQ(row.error.error_code(), row.code);
    EXPECT_EQ(row.error.debug_format(), row.debug);
    EXPECT_EQ(row.error.serialize().dump(),
              nlohmann::ordered_json({{"message", row.display}, {"error_code", row.code}}).dump());
  }
  EXPECT_EQ(kinds.size(), rows.size());
}

TEST(QuorvelleError, ObjectFormAndTheEdgeCasesOfTheTexts) {
  EXPECT_EQ(E::internal("DEVICE_MANAGER_ACTOR_CLOSED").serialize().dump(),
            R"({"message":"internal error: DEVICE_MANAGER_ACTOR_CLOSED","error_code":"QUORVELLE_INTERNAL"})");
  EXPECT_EQ(E::plain(K::OtaInProgress).display().size(), 35u);
  EXPECT_EQ(E::download_interrupted(4096, 10, "x").display(), "download interrupted: x (received 10/4096 bytes)");
  EXPECT_EQ(E::download_interrupted(4096, 10, "x").debug_format(),
            "DownloadInterrupted { total_len: Some(4096), received_len: 10, message: \"x\" }");
  EXPECT_EQ(E::chunk_crc_mismatch("0", 0xFFFFFFFFu, 0xABCDEF).display(),
            "chunk crc mismatch: idx=0 expected=ffffffff actual=00abcdef");
  EXPECT_EQ(E::wifi_tcp_error("m", std::nullopt).debug_format(), "WifiTcpError { msg: \"m\", kind: None }");
  const auto empty = E::chunked_transport("");
  EXPECT_EQ(empty.display(), "");
  EXPECT_EQ(empty.error_code(), "");
  // Quotes and control characters in a text never break the log line.
  EXPECT_EQ(E::sync("a\"b\\c\nd\x01").debug_format(), "Sync(\"a\\\"b\\\\c\\nd\\u{1}\")");
}

}  // namespace
}  // namespace tavio::quorvelle
