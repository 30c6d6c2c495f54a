#pragma once
// The error of the cloud API clients: no answer at all, a refused token (401), another failure
// status with its body, an answer that cannot be read, a local file error, or a transcription
// the service reports as failed. ApiErrorShort carries only the first three.
//
//   ApiError(ApiError::ServerError{503, "busy"}).display();     // "Server error (503): busy"
//   ApiError(ApiError::ServerError{503, "busy"}).diagnostic();  // ServerError { status: 503, body: "busy" }

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace tavio::app {

// Kinds of operating-system input-output errors, written by their names (NotFound, ...).
enum class IoErrorKind {
  not_found,
  permission_denied,
  connection_refused,
  connection_reset,
  connection_aborted,
  not_connected,
  addr_in_use,
  addr_not_available,
  broken_pipe,
  already_exists,
  would_block,
  invalid_input,
  invalid_data,
  timed_out,
  write_zero,
  interrupted,
  unsupported,
  unexpected_eof,
  out_of_memory,
  other,
};

std::string_view io_error_kind_name(IoErrorKind kind);
// The kind of a system error code (errno values); anything unlisted is Other.
IoErrorKind io_error_kind_from(std::error_code code);

class ApiError {
 public:
  struct Network {
    std::string text;
  };
  struct Unauthorized {};
  struct ServerError {
    std::uint16_t status = 0;
    std::string body;
  };
  struct ParseError {
    std::string text;
  };
  struct Io {
    IoErrorKind kind = IoErrorKind::other;
    std::string message;
  };
  struct TranscriptionFailed {
    std::string message;
  };
  // The position of a variant is its tag.
  using Variant = std::variant<Network, Unauthorized, ServerError, ParseError, Io, TranscriptionFailed>;

  ApiError(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: a variant is an error

  const Variant& variant() const { return variant_; }
  std::size_t tag() const { return variant_.index(); }
  bool is_unauthorized() const { return std::holds_alternative<Unauthorized>(variant_); }

  std::string display() const;
  std::string diagnostic() const;

 private:
  Variant variant_;
};

class ApiErrorShort {
 public:
  using Network = ApiError::Network;
  using Unauthorized = ApiError::Unauthorized;
  using ServerError = ApiError::ServerError;
  using Variant = std::variant<Network, Unauthorized, ServerError>;

  ApiErrorShort(Variant variant) : variant_(std::move(variant)) {}  // NOLINT: a variant is an error

  const Variant& variant() const { return variant_; }
  std::size_t tag() const { return variant_.index(); }
  bool is_unauthorized() const { return std::holds_alternative<Unauthorized>(variant_); }

  std::string display() const;

 private:
  Variant variant_;
};

}  // namespace tavio::app
