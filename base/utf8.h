#pragma once
// UTF-8 at the byte level: strict reading of one sequence (no overlong forms, no surrogates,
// nothing above U+10FFFF), writing one code point, and trimming Unicode white space.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavio::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// What starts at one position of a text.
struct Sequence {
  bool valid = false;
  // Bytes taken: the whole sequence, or when not valid its maximal ill-formed subpart (the
  // lead byte and the continuation bytes that could still have belonged to it; at least one).
  std::size_t length = 1;
  char32_t code_point = kReplacement;  // U+FFFD when not valid
};

// `pos` must be inside `text`.
Sequence sequence_at(std::string_view text, std::size_t pos);

bool is_valid(std::string_view bytes);

// Each sequence's code point in order, U+FFFD for each ill-formed part.
std::u32string code_points(std::string_view text);

// Surrogates and values above U+10FFFF are written as U+FFFD.
void append(std::string& out, char32_t code_point);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

// Remove white space at the start / at both ends. Bytes that are not UTF-8 are kept as text.
std::string_view trim_start(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace tavio::utf8
