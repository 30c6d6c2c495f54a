#pragma once
// An I/O failure as the GDT code sees it: a kind that decides retries, and the text shown to
// the user (the system's message, or the program's own text for errors it makes itself).

#include <string>
#include <string_view>

namespace tavio::gdt {

enum class IoErrorKind {
  not_found,
  permission_denied,
  already_exists,
  timed_out,
  interrupted,
  would_block,
  file_too_large,
  other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  int os_code = 0;  // errno for errors the system reported, 0 for the program's own
  std::string message;

  static IoError from_errno(int code);
  static IoError custom(IoErrorKind kind, std::string message);

  // Timed out, interrupted or would block: worth another attempt.
  bool is_transient() const;
  // "timed out", "operation interrupted", "entity not found", ...
  std::string_view kind_description() const;
  std::string debug() const;

  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace tavio::gdt
