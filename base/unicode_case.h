#pragma once
// Unicode case mappings on UTF-8 text, with the full (one-to-many) mappings where they differ
// from the simple ones. Invalid bytes pass through unchanged.

#include <string>
#include <string_view>

namespace tavio {

std::string to_lower_full(std::string_view text);
// The first character replaced by its upper-case mapping; the rest unchanged.
std::string upper_first(std::string_view text);

}  // namespace tavio
