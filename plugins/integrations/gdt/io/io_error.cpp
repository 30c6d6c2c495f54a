/*
 * Builds IoError values and describes them. Errors from the system enter through from_errno, which
 * sorts the number into a kind, and the program's own through custom; a nonzero os_code later
 * tells debug which form to print.
 */
#include "plugins/integrations/gdt/io/io_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "plugins/integrations/gdt/debug_text.h"

namespace tavio::gdt {
namespace {

// ENOTDIR counts as not found because a path that runs through a plain file names nothing. Numbers
// not listed become other, which is_transient does not treat as worth a retry.
IoErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return IoErrorKind::not_found;
    case EACCES:
    case EPERM:
      return IoErrorKind::permission_denied;
    case EEXIST:
      return IoErrorKind::already_exists;
    case ETIMEDOUT:
      return IoErrorKind::timed_out;
    case EINTR:
      return IoErrorKind::interrupted;
    case EAGAIN:
      return IoErrorKind::would_block;
    case EFBIG:
      return IoErrorKind::file_too_large;
    default:
      return IoErrorKind::other;
  }
}

}  // namespace

IoError IoError::from_errno(int code) {
  return IoError{kind_of_errno(code), code, std::system_category().message(code)};
}

IoError IoError::custom(IoErrorKind kind, std::string message) {
  return IoError{kind, 0, std::move(message)};
}

bool IoError::is_transient() const {
  return kind == IoErrorKind::timed_out || kind == IoErrorKind::interrupted ||
         kind == IoErrorKind::would_block;
}

std::string_view IoError::kind_description() const {
  switch (kind) {
    case IoErrorKind::not_found: return "entity not found";
    case IoErrorKind::permission_denied: return "permission denied";
    case IoErrorKind::already_exists: return "entity already exists";
    case IoErrorKind::timed_out: return "timed out";
    case IoErrorKind::interrupted: return "operation interrupted";
    case IoErrorKind::would_block: return "operation would block";
    case IoErrorKind::file_too_large: return "file too large";
    case IoErrorKind::other: return "other error";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new kind lacks a text.
  return "other error";
}

std::string IoError::debug() const {
  // On Linux ENOENT gives Os { code: 2, kind: "entity not found", message: "No such file or
  // directory" }; an error made by custom has code 0 and takes the second form.
  if (os_code != 0) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", os_code,
                       debug_quote(kind_description()), debug_quote(message));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", debug_quote(kind_description()),
                     debug_quote(message));
}

}  // namespace tavio::gdt
