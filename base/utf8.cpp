/*
 * sequence_at is the one decoder, and validation, conversion and trimming all walk the text
 * through it. Each walk steps by the length it reports, so that length must never be zero or the
 * loop would not end. The trimming functions return views into the caller's text, which must
 * outlive them.
 */
#include "base/utf8.h"

namespace tavio::utf8 {

// pos must lie inside the text; the lead byte is read without a check.
Sequence sequence_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {true, 1, lead};
  // The second byte's range depends on the lead byte: that is where overlong forms,
  // surrogates and values above U+10FFFF are refused.
  std::size_t need = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead == 0xE0) {
    need = 2, lower = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    need = 2;
  } else if (lead == 0xED) {
    need = 2, upper = 0x9F;
  } else if (lead == 0xF0) {
    need = 3, lower = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 3;
  } else if (lead == 0xF4) {
    need = 3, upper = 0x8F;
  } else {
    // Bytes that cannot begin a sequence end here, such as 0x80 or 0xFF.
    return {};
  }
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
  // bytes. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
  char32_t cp = lead & (0x3F >> need);
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= text.size()) return {false, k, kReplacement};
    const auto c = static_cast<unsigned char>(text[pos + k]);
    // The refused byte is not counted, so the caller decodes it afresh: E2 41 reports length 1,
    // and the next call reads "A".
    if (c < lower || c > upper) return {false, k, kReplacement};
    cp = (cp << 6) | (c & 0x3F);
    // Only the second byte has a narrowed range; later ones take any continuation byte.
    lower = 0x80;
    upper = 0xBF;
  }
  return {true, need + 1, cp};
}

bool is_valid(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Sequence seq = sequence_at(bytes, pos);
    if (!seq.valid) return false;
    pos += seq.length;
  }
  return true;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Sequence seq = sequence_at(text, pos);
    out.push_back(seq.code_point);
    pos += seq.length;
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  // Replaced before the branches, as these values have no UTF-8 form.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives C3 A9: the upper bits are 3, the lower six 0x29.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// U+200B, the zero width space, lies just outside the range and does not count.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Sequence seq = sequence_at(text, pos);
    // An invalid byte counts as content and stops the trimming.
    if (!seq.valid || !is_white_space(seq.code_point)) break;
    pos += seq.length;
  }
  return text.substr(pos);
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  // Walk forward remembering where the last other sequence ended: UTF-8 with invalid bytes
  // around cannot be read backwards reliably.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Sequence seq = sequence_at(text, pos);
    pos += seq.length;
    // For "a b " end becomes 1, stays there over the inner space, becomes 3 after "b" and is left
    // alone by the last space. Text of white space only is already empty here, so end stays 0.
    if (!seq.valid || !is_white_space(seq.code_point)) end = pos;
  }
  return text.substr(0, end);
}

}  // namespace tavio::utf8
