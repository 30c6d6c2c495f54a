#include "shell/error.h"

namespace tavio::shell {

std::string_view ShellError::code() const {
  switch (kind) {
    case ErrorKind::window_not_found:
      return "WINDOW_NOT_FOUND";
    case ErrorKind::window_exists:
      return "WINDOW_EXISTS";
    case ErrorKind::event_loop_closed:
      return "EVENT_LOOP_CLOSED";
    case ErrorKind::invalid_event_name:
      return "INVALID_EVENT_NAME";
    case ErrorKind::invalid_argument:
      return "INVALID_ARGUMENT";
    case ErrorKind::not_supported:
      return "NOT_SUPPORTED";
    case ErrorKind::refused:
      return "REFUSED";
    case ErrorKind::io:
      return "IO";
    case ErrorKind::backend:
      return "BACKEND";
  }
  return "BACKEND";
}

}  // namespace tavio::shell
