/*
 * Changes case one code point at a time, and hands whole texts to utf8proc_map for normalisation.
 * The two case functions look for a one-to-many mapping first and use utf8proc's one-to-one
 * mapping otherwise. Invalid UTF-8 is not an error here: to_lower_full copies the bad byte and
 * goes on, while the others give back their input.
 */
#include "base/unicode_case.h"

#include <utf8proc.h>

#include <cstdlib>
#include <utility>

namespace tavio::unicode {

namespace {

void append_code_point(std::string& out, utf8proc_int32_t cp) {
  // Four bytes are the longest UTF-8 form of a code point.
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Upper-case mappings that expand to several characters (Unicode SpecialCasing.txt,
// unconditional entries outside Greek Extended).
const char* special_upper(utf8proc_int32_t cp) {
  static constexpr std::pair<utf8proc_int32_t, const char*> kTable[] = {
      {0x00DF, "SS"},
      {0x0149, "\u02BCN"},
      {0x01F0, "J\u030C"},
      {0x0390, "\u0399\u0308\u0301"},
      {0x03B0, "\u03A5\u0308\u0301"},
      {0x0587, "\u0535\u0552"},
      {0x1E96, "H\u0331"},
      {0x1E97, "T\u0308"},
      {0x1E98, "W\u030A"},
      {0x1E99, "Y\u030A"},
      {0x1E9A, "A\u02BE"},
      {0xFB00, "FF"},
      {0xFB01, "FI"},
      {0xFB02, "FL"},
      {0xFB03, "FFI"},
      {0xFB04, "FFL"},
      {0xFB05, "ST"},
      {0xFB06, "ST"},
      {0xFB13, "\u0544\u0546"},
      {0xFB14, "\u0544\u0535"},
      {0xFB15, "\u0544\u053B"},
      {0xFB16, "\u054E\u0546"},
      {0xFB17, "\u0544\u053D"},
  };
  for (const auto& [from, to] : kTable) {
    if (from == cp) return to;
  }
  // Null tells upper_first to use the one-to-one mapping.
  return nullptr;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
  std::string out;
  // Only a first guess, as the length can change: U+0130 takes two bytes and its lower-case form
  // three.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(p, left, &cp);
    // Skipping a single byte lets decoding resume at the very next one, so a valid character after
    // a bad byte is still lowered.
    if (n <= 0) {
      out.push_back(static_cast<char>(*p));
      ++p;
      --left;
      continue;
    }
    if (cp == 0x0130) {
      out += "i\u0307";  // the one lower-case mapping that expands
    } else {
      append_code_point(out, utf8proc_tolower(cp));
    }
    p += n;
    left -= n;
  }
  return out;
}

std::string upper_first(std::string_view text) {
  if (text.empty()) return {};
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size()), &cp);
  if (n <= 0) return std::string(text);
  std::string out;
  // With "ßa" the table gives "SS" and the append below adds the "a".
  if (const char* special = special_upper(cp)) {
    out = special;
  } else {
    append_code_point(out, utf8proc_toupper(cp));
  }
  // n is the byte length of the first character, so the rest starts on a character boundary.
  out.append(text.substr(static_cast<std::size_t>(n)));
  return out;
}

std::string nfkc(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  const auto n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
      static_cast<utf8proc_ssize_t>(text.size()), &out,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
  // On failure utf8proc_map releases its own buffer, so there is nothing to free on this path.
  if (n < 0) return std::string(text);
  std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  // The buffer comes from malloc and belongs to the caller; it is released only after the copy
  // above.
  std::free(out);
  return result;
}

std::string decompose_without_marks(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  // STRIPMARK works on the decomposed text: "ő" first splits into "o" and a mark, and the mark is
  // dropped. It needs DECOMPOSE or COMPOSE beside it.
  const auto n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
      static_cast<utf8proc_ssize_t>(text.size()), &out,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT |
                                     UTF8PROC_STRIPMARK));
  if (n < 0) return std::string(text);
  std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  std::free(out);
  return result;
}

}  // namespace tavio::unicode
