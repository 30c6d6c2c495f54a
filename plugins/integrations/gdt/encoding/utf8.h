#pragma once
// Small UTF-8 helpers for GDT text: strict validation, code-point iteration, and trimming of
// white space in the Unicode sense (the practice systems pad with NO-BREAK SPACE, too).

#include <cstddef>
#include <string>
#include <string_view>

namespace tavio::gdt::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view bytes);

// Decodes the code point at `pos` and moves `pos` past it. A byte that does not start a valid
// sequence gives U+FFFD and advances by one byte.
char32_t next(std::string_view text, std::size_t& pos);

void append(std::string& out, char32_t code_point);

std::size_t count_code_points(std::string_view text);

// The first `n` code points of `text` (all of it when it is shorter).
std::string_view first_code_points(std::string_view text, std::size_t n);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

std::string_view trim(std::string_view text);

}  // namespace tavio::gdt::utf8
