#pragma once
// Small UTF-8 helpers for GDT text: strict validation, code-point iteration, and trimming of
// white space in the Unicode sense (the practice systems pad with NO-BREAK SPACE, too).

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tavio::gdt::utf8 {

using tavio::utf8::kReplacement;

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
using tavio::utf8::is_valid;

// Decodes the code point at `pos` and moves `pos` past it. A byte that does not start a valid
// sequence gives U+FFFD and advances by one byte.
char32_t next(std::string_view text, std::size_t& pos);

using tavio::utf8::append;

std::size_t count_code_points(std::string_view text);

// The first `n` code points of `text` (all of it when it is shorter).
std::string_view first_code_points(std::string_view text, std::size_t n);

// The Unicode White_Space property.
using tavio::utf8::is_white_space;

using tavio::utf8::trim;

}  // namespace tavio::gdt::utf8
