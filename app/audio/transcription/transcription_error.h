#pragma once
// The failure of one dictation transcription call, with its display text and fixed code.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "net/http_error.h"

namespace tavio::app::transcription {

class DictationTranscriptionError {
 public:
  // The request did not go out, its answer did not arrive, or a success body was unreadable.
  struct Request {
    net::HttpError error;
  };
  struct Server {
    std::string body;
    std::uint16_t status = 0;
  };
  struct MissingMultipartFields {
    std::string body;
    std::string remote_addr;
  };
  struct Parse {
    std::string message;
  };
  struct Other {
    std::string message;
  };
  using Variant = std::variant<Request, Server, MissingMultipartFields, Parse, Other>;

  template <typename T>
  requires std::is_constructible_v<Variant, T> DictationTranscriptionError(T value)
      : value_(std::move(value)) {}  // NOLINT: any variant

  const Variant& value() const { return value_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&value_);
  }

  std::string display_text() const;
  // The display text with any service body replaced by its summary (summarize_error_body):
  // what log lines carry.
  std::string log_text() const;
  std::string_view error_code() const;
  // Time-outs, connection failures, 429 and 5xx: worth sending again.
  bool is_retryable() const;

 private:
  Variant value_;
};

// What of an error answer's body may be logged: the error types it names (validation answers
// echo the dictated text and names back, so never the body itself), cut short.
std::string summarize_error_body(std::string_view body);

// "503 Service Unavailable"; "600 <unknown status code>" for codes without a standard phrase.
std::string status_text(int status);

}  // namespace tavio::app::transcription
