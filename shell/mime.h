#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tavio::shell {

// Content type by file extension (case-insensitive); "application/octet-stream" otherwise.
std::string mime_type_for(std::string_view path);

// Decodes %XX escapes; none when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// The path part of a URL: what lies after "scheme://host" and before '?' or '#'.
std::string_view url_path(std::string_view url);

}  // namespace tavio::shell
