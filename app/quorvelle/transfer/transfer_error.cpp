/*
 * Builds transfer errors and turns them into text for the user. Each factory sets the kind and
 * fills just the fields that kind needs; the rest stay at their defaults, which matters because
 * equality compares them all. The display text is put together on demand from the kind and those
 * fields. For io errors an empty text is the mark of an operating-system error, and both the
 * display and the raw code depend on it.
 */
#include "app/quorvelle/transfer/transfer_error.h"

#include <fmt/format.h>

namespace tavio::app::quorvelle {

TransferError TransferError::stalled(std::uint64_t secs) {
  TransferError e(Kind::stalled);
  e.secs_ = secs;
  return e;
}

TransferError TransferError::interrupted(std::string text) {
  TransferError e(Kind::interrupted);
  e.text_ = std::move(text);
  return e;
}

// The folder travels in text_ and the file in name_, so ("REC", "a.mp3") is shown as "REC/a.mp3".
TransferError TransferError::file_not_found(std::string dir, std::string name) {
  TransferError e(Kind::file_not_found);
  e.text_ = std::move(dir);
  e.name_ = std::move(name);
  return e;
}

TransferError TransferError::delete_failed(std::string text) {
  TransferError e(Kind::delete_failed);
  e.text_ = std::move(text);
  return e;
}

TransferError TransferError::protocol(std::string text) {
  TransferError e(Kind::protocol);
  e.text_ = std::move(text);
  return e;
}

TransferError TransferError::transport_dead(std::string text) {
  TransferError e(Kind::transport_dead);
  e.text_ = std::move(text);
  return e;
}

TransferError TransferError::io(std::error_code error) {
  TransferError e(Kind::io);
  e.io_ = error;
  return e;
}

// The text replaces the system's message in the display and withholds the raw code. If it is
// empty, the result equals that of the overload above.
TransferError TransferError::io(std::error_code kind, std::string text) {
  TransferError e(Kind::io);
  e.io_ = kind;
  e.text_ = std::move(text);
  return e;
}

std::optional<std::int32_t> TransferError::raw_os_error() const {
  // All three conditions guard against passing off another number as an errno: the kind must be
  // io, the program must not have supplied its own text, and the code must be in the system
  // category.
  if (kind_ != Kind::io || !text_.empty() || io_.category() != std::system_category()) {
    return std::nullopt;
  }
  return io_.value();
}

std::string TransferError::display() const {
  // There is no default case, so compilers that check switches over enums can point out a Kind
  // added without a text.
  switch (kind_) {
    case Kind::not_connected:
      return "Device not connected";
    case Kind::stalled:
      return fmt::format("Transfer stalled (no bytes for {}s)", secs_);
    case Kind::interrupted:
      return "Transfer interrupted: " + text_;
    case Kind::file_not_found:
      return fmt::format("File not found on device: {}/{}", text_, name_);
    case Kind::delete_failed:
      return "Delete failed: " + text_;
    case Kind::chunked_unsupported:
      return "Chunked operations unsupported";
    case Kind::chunked_list_timeout:
      return "Chunked list sessions timed out";
    case Kind::protocol:
      return "Protocol error: " + text_;
    case Kind::cancelled:
      return "Download cancelled";
    case Kind::transport_changed:
      return "Transport changed (WiFi became available)";
    case Kind::transport_dead:
      return "Transport dead (connection permanently lost): " + text_;
    case Kind::io:
      return "IO error: " + (text_.empty() ? io_.message() : text_);
  }
  return "unknown transfer error";
}

}  // namespace tavio::app::quorvelle
