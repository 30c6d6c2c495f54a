#pragma once
// GdtError: the one error of the GDT bridge. Each variant has the display text shown to the
// user, a debug form for diagnostic logs, and a fixed INTEGRATION_GDT_ code.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "plugins/integrations/gdt/io/io_error.h"

namespace tavio::gdt {

class GdtError {
 public:
  struct FileError {
    IoError io;
  };
  struct InvalidLineFormat {
    std::size_t line = 0;
    std::string message;
  };
  struct LengthMismatch {
    std::size_t line = 0;
    std::size_t declared = 0;
    std::size_t actual = 0;
  };
  struct MissingRequiredField {
    std::string field_id;
    std::string field_name;
  };
  struct EncodingError {
    std::string text;
  };
  struct InvalidRecordType {
    std::string text;
  };
  struct ParseError {
    std::string field_id;
    std::string message;
  };
  struct NotEnabled {};
  struct NotConfigured {
    std::string text;
  };
  struct PdfError {
    std::string text;
  };
  struct WatcherError {
    std::string text;
  };
  struct Internal {
    std::string text;
  };

  using Variant = std::variant<FileError, InvalidLineFormat, LengthMismatch, MissingRequiredField,
                               EncodingError, InvalidRecordType, ParseError, NotEnabled,
                               NotConfigured, PdfError, WatcherError, Internal>;

  // Implicit from any variant, so `return std::unexpected(GdtError::NotEnabled{})` reads well.
  template <typename T>
    requires std::is_constructible_v<Variant, T&&>
  GdtError(T&& v) : v_(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

  const Variant& variant() const { return v_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&v_);
  }

  std::string display() const;
  std::string write_debug() const;
  std::string error_code() const;
  // {"message": display text, "error_code": code}
  nlohmann::ordered_json serialize() const;

 private:
  Variant v_;
};

}  // namespace tavio::gdt
