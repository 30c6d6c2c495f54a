#pragma once
// The one error type of the device plugin, shared with the application's device integration.
// It reaches the UI as {"message": display(), "error_code": error_code()}.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tavio::quorvelle {

class QuorvelleError {
 public:
  // Declaration order is part of the contract (the log form and the tables follow it).
  enum class Kind : std::uint8_t {
    NotImplemented, PermissionDenied, InvalidArgument, Internal, ManualReconnectNeeded,
    Bluetooth, BluetoothDisabled, DeviceNotFound, Connection, BleWriteTimeout,
    BindingCodeMismatch, Protocol, Sync, DownloadInterrupted, Http,
    Auth, OtaStartHandshakeTimeout, OtaFrameWriteFailed, OtaCompletionTimeout, OtaDeviceError,
    OtaCancelled, FirmwareDownloadFailed, FirmwareMetadataFetchFailed, BatteryTooLow, OtaAlreadyActive,
    OtaInProgress, WifiSetupFailed, WifiConnectionFailed, WifiTimeout, WifiTcpError,
    ChunkCrcMismatch, ChunkDecryptFailed, ChunkedProtocol, ChunkedTransport, DeleteSessionRefused,
  };
  static constexpr int kKindCount = 35;

  // Variants without fields, and those whose one field is a text.
  static QuorvelleError plain(Kind kind);
  static QuorvelleError with_text(Kind kind, std::string text);

  static QuorvelleError not_implemented(std::string what) { return with_text(Kind::NotImplemented, std::move(what)); }
  static QuorvelleError invalid_argument(std::string what) { return with_text(Kind::InvalidArgument, std::move(what)); }
  static QuorvelleError internal(std::string what) { return with_text(Kind::Internal, std::move(what)); }
  static QuorvelleError connection(std::string what) { return with_text(Kind::Connection, std::move(what)); }
  static QuorvelleError device_not_found(std::string what) { return with_text(Kind::DeviceNotFound, std::move(what)); }
  static QuorvelleError sync(std::string what) { return with_text(Kind::Sync, std::move(what)); }
  static QuorvelleError protocol(std::string what) { return with_text(Kind::Protocol, std::move(what)); }
  // The code of the chunked transport is both the display text and the error code.
  static QuorvelleError chunked_transport(std::string code) { return with_text(Kind::ChunkedTransport, std::move(code)); }

  static QuorvelleError ble_write_timeout(std::uint64_t timeout_secs, std::uint64_t bytes);
  static QuorvelleError download_interrupted(std::optional<std::uint64_t> total_len, std::uint64_t received_len,
                                             std::string message);
  static QuorvelleError battery_too_low(std::uint8_t current, std::uint8_t required);
  static QuorvelleError wifi_setup_failed(std::string step, std::string reason);
  static QuorvelleError wifi_timeout(std::string kind);
  // `io_kind`: the operating system's category of the failed socket operation, by name
  // ("TimedOut", "ConnectionRefused"), shown only in the log form.
  static QuorvelleError wifi_tcp_error(std::string msg, std::optional<std::string> io_kind);
  static QuorvelleError chunk_crc_mismatch(std::string idx, std::uint32_t expected, std::uint32_t actual);
  static QuorvelleError chunk_decrypt_failed(std::string idx, std::string reason);
  static QuorvelleError delete_session_refused(std::string date, std::string sess_id);

  Kind kind() const { return kind_; }
  // The one-field variants' text (empty for the others).
  const std::string& text() const { return text_; }
  // WifiTcpError: the category of the failed socket operation, for retry decisions.
  const std::optional<std::string>& io_kind() const { return io_kind_; }

  std::string display() const;
  std::string error_code() const;
  // {"message": …, "error_code": …}, in that order.
  nlohmann::ordered_json serialize() const;
  // The log form: PermissionDenied, Internal("X"), BatteryTooLow { current: 15, required: 30 }.
  std::string debug_format() const;

  friend bool operator==(const QuorvelleError&, const QuorvelleError&) = default;

 private:
  explicit QuorvelleError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string text_;   // the one text field; first named text of a record variant
  std::string text2_;  // second named text (reason, sess_id)
  std::uint64_t n1_ = 0;
  std::uint64_t n2_ = 0;
  std::optional<std::uint64_t> total_len_;
  std::optional<std::string> io_kind_;
};

}  // namespace tavio::quorvelle
