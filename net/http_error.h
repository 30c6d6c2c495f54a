#pragma once
// The one error type of the HTTP client. Every failure of a request is a value of this type;
// nothing is thrown across the client's interface.

#include <optional>
#include <string>
#include <string_view>

namespace tavio::net {

enum class HttpErrorKind {
  connect,          // no connection could be made (refused, unreachable)
  dns,              // the host name could not be resolved
  tls,              // TLS hand-shake or certificate verification failed
  timeout,          // one of the request's time-outs passed; see HttpError::timeout
  cancelled,        // the awaiting task was cancelled (aborted, or its own time-out passed)
  too_large,        // the response body exceeded the request's size limit
  invalid_request,  // the request itself cannot be sent (bad URL, header, method, body)
  other,            // anything else: connection dropped mid-response, protocol errors...
};

enum class TimeoutKind { connect, total, read_idle };

class HttpError {
 public:
  HttpError(HttpErrorKind kind, std::string message,
            std::optional<TimeoutKind> timeout = std::nullopt);

  HttpErrorKind kind() const { return kind_; }
  // Which time-out passed, for kind() == timeout.
  std::optional<TimeoutKind> timeout() const { return timeout_; }
  // The display text: what failed, for which URL (never with its query), and the detail.
  const std::string& message() const { return message_; }
  // A fixed upper-case code per kind, e.g. "HTTP_CONNECT", "HTTP_TIMEOUT".
  std::string_view code() const;

  bool is_timeout() const { return kind_ == HttpErrorKind::timeout; }
  // A connect time-out is both a time-out and a failure to connect.
  bool is_connect() const {
    return kind_ == HttpErrorKind::connect || timeout_ == TimeoutKind::connect;
  }

 private:
  HttpErrorKind kind_;
  std::string message_;
  std::optional<TimeoutKind> timeout_;
};

std::string_view to_string(HttpErrorKind kind);
std::string_view to_string(TimeoutKind kind);

}  // namespace tavio::net
