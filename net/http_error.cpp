/*
 * Holds an HTTP failure as a kind, a display text and an optional time-out kind, and turns the
 * enums into fixed strings. Those strings are literals, so the returned views stay valid after the
 * HttpError is gone.
 */
#include "net/http_error.h"

#include <utility>

namespace tavio::net {

HttpError::HttpError(HttpErrorKind kind, std::string message, std::optional<TimeoutKind> timeout)
    : kind_(kind), message_(std::move(message)), timeout_(timeout) {}

// Looks at the kind alone: kind timeout with TimeoutKind::connect gives HTTP_TIMEOUT, although
// is_connect() is also true for it.
std::string_view HttpError::code() const {
  switch (kind_) {
    case HttpErrorKind::connect:
      return "HTTP_CONNECT";
    case HttpErrorKind::dns:
      return "HTTP_DNS";
    case HttpErrorKind::tls:
      return "HTTP_TLS";
    case HttpErrorKind::timeout:
      return "HTTP_TIMEOUT";
    case HttpErrorKind::cancelled:
      return "HTTP_CANCELLED";
    case HttpErrorKind::too_large:
      return "HTTP_TOO_LARGE";
    case HttpErrorKind::invalid_request:
      return "HTTP_INVALID_REQUEST";
    case HttpErrorKind::other:
      return "HTTP_OTHER";
  }
  // Reached only for a value outside the enumerators. With no default case above, compilers that
  // check enum switches can report a newly added kind.
  return "HTTP_OTHER";
}

std::string_view to_string(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::connect:
      return "connect";
    case HttpErrorKind::dns:
      return "dns";
    case HttpErrorKind::tls:
      return "tls";
    case HttpErrorKind::timeout:
      return "timeout";
    case HttpErrorKind::cancelled:
      return "cancelled";
    case HttpErrorKind::too_large:
      return "too_large";
    case HttpErrorKind::invalid_request:
      return "invalid_request";
    case HttpErrorKind::other:
      return "other";
  }
  return "other";
}

std::string_view to_string(TimeoutKind kind) {
  switch (kind) {
    case TimeoutKind::connect:
      return "connect";
    case TimeoutKind::total:
      return "total";
    case TimeoutKind::read_idle:
      return "read_idle";
  }
  return "total";
}

}  // namespace tavio::net
