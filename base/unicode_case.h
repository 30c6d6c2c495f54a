#pragma once
// Unicode case mappings and normalisation on UTF-8 text, with the full (one-to-many) case
// mappings where they differ from the simple ones. Invalid bytes pass through unchanged.

#include <string>
#include <string_view>

namespace tavio::unicode {

std::string to_lower_full(std::string_view text);
// The first character replaced by its upper-case mapping; the rest unchanged.
std::string upper_first(std::string_view text);
// Compatibility composition (NFKC): full-width letters become plain ones, ligatures split, and
// so on. Text that is not valid UTF-8 comes back unchanged.
std::string nfkc(std::string_view text);
// Compatibility decomposition with the combining marks left out: "ő" gives "o", "ﬁ" gives
// "fi", "⅓" gives "1⁄3". Text that is not valid UTF-8 comes back unchanged.
std::string decompose_without_marks(std::string_view text);

}  // namespace tavio::unicode
