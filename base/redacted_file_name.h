#pragma once
// A file path as logs may show it: "<redacted>" and, when the name ends in a short
// alphanumeric extension, that extension ("<redacted>.wav"). Anything else in the name could
// be a patient's name or a secret.

#include <string>
#include <string_view>

namespace tavio {

inline constexpr std::size_t kMaxLoggedExtension = 8;

std::string redacted_file_name(std::string_view path);

}  // namespace tavio
