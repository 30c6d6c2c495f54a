/*
 * Counting and cutting both step through the text with next, so a malformed byte counts as one
 * code point in either.
 */
#include "plugins/integrations/gdt/encoding/utf8.h"

namespace tavio::gdt::utf8 {

char32_t next(std::string_view text, std::size_t& pos) {
  const tavio::utf8::Sequence seq = tavio::utf8::sequence_at(text, pos);
  // Moving on by one byte even on malformed input is what lets the loops below end.
  pos += seq.valid ? seq.length : 1;
  return seq.code_point;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next(text, pos);
  return n;
}

std::string_view first_code_points(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) next(text, pos);
  return text.substr(0, pos);
}

}  // namespace tavio::gdt::utf8
