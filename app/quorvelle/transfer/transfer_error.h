#pragma once
// The error of every transfer operation. It has no code of its own: its display text reaches the
// user inside the bulk download's errors and events.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace tavio::app::quorvelle {

class TransferError {
 public:
  // Declaration order.
  enum class Kind : std::uint8_t {
    not_connected,
    stalled,
    interrupted,
    file_not_found,
    delete_failed,
    chunked_unsupported,
    chunked_list_timeout,
    protocol,
    cancelled,
    transport_changed,
    transport_dead,
    io,
  };

  static TransferError not_connected() { return TransferError(Kind::not_connected); }
  static TransferError stalled(std::uint64_t secs);
  static TransferError interrupted(std::string text);
  static TransferError file_not_found(std::string dir, std::string name);
  static TransferError delete_failed(std::string text);
  static TransferError chunked_unsupported() { return TransferError(Kind::chunked_unsupported); }
  static TransferError chunked_list_timeout() { return TransferError(Kind::chunked_list_timeout); }
  static TransferError protocol(std::string text);
  static TransferError cancelled() { return TransferError(Kind::cancelled); }
  static TransferError transport_changed() { return TransferError(Kind::transport_changed); }
  static TransferError transport_dead(std::string text);
  // An operating-system error; on this platform the raw code of a system-category error is the
  // errno value.
  static TransferError io(std::error_code error);
  // An error of the program's own with the kind of `error` and its own text ("invalid path
  // component: …"); it carries no OS code.
  static TransferError io(std::error_code kind, std::string text);

  Kind kind() const { return kind_; }
  std::uint64_t secs() const { return secs_; }
  // The carried text, dir for FileNotFound, the own text of an Io error (empty for an OS error).
  const std::string& text() const { return text_; }
  const std::string& name() const { return name_; }  // FileNotFound only
  const std::error_code& io_error() const { return io_; }
  // The raw OS code of an Io error that came from the operating system.
  std::optional<std::int32_t> raw_os_error() const;

  // "Device not connected", "Transfer stalled (no bytes for 60s)", ...
  std::string display() const;
  friend bool operator==(const TransferError&, const TransferError&) = default;

 private:
  explicit TransferError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint64_t secs_ = 0;
  std::string text_;
  std::string name_;
  std::error_code io_;
};

}  // namespace tavio::app::quorvelle
