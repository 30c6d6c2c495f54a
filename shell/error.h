#pragma once
// The shell's one error type: a kind (with an upper-case code for logs and pages) and a
// message meant for people. Window operations, IPC plumbing and facilities all return it.

#include <expected>
#include <string>
#include <string_view>

namespace tavio::shell {

enum class ErrorKind {
  window_not_found,   // no window with that label (never created, or destroyed)
  window_exists,      // a window with that label exists already
  event_loop_closed,  // the main loop has ended; nothing can run on it any more
  invalid_event_name,
  invalid_argument,
  not_supported,  // the operation has no meaning on this backend or platform
  refused,        // a scope or policy said no
  io,
  backend,  // the windowing system reported a failure
};

struct ShellError {
  ErrorKind kind = ErrorKind::backend;
  std::string text;

  // "WINDOW_NOT_FOUND", "EVENT_LOOP_CLOSED", ...
  std::string_view code() const;
  const std::string& message() const { return text; }
};

template <typename T = void>
using Result = std::expected<T, ShellError>;

inline std::unexpected<ShellError> shell_error(ErrorKind kind, std::string text) {
  return std::unexpected(ShellError{kind, std::move(text)});
}

}  // namespace tavio::shell
