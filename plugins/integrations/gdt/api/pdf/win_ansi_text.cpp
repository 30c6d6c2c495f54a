/*
 * Converts UTF-8 into the two single-byte encodings a PDF needs: Windows-1252 for drawn text and
 * PDFDocEncoding for document information. Both conversions walk the input one sequence at a time
 * and share encode_one, which tries the code page itself, then the table of plain forms, then the
 * decomposition without marks. The first counts what it leaves out, the second drops it without a
 * trace.
 */
#include "plugins/integrations/gdt/api/pdf/win_ansi_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/unicode_case.h"
#include "base/utf8.h"
#include "base/windows_1252.h"

namespace tavio::gdt {
namespace {

// Plain forms of characters that the compatibility decomposition does not reach: arrows and
// relations common in clinical notes, dashes, primes, letters with a stroke.
constexpr std::array<std::pair<char32_t, std::string_view>, 40> kPlainForms = {{
    {U'\u0110', "D"},   {U'\u0111', "d"},  {U'\u0126', "H"},    {U'\u0127', "h"},
    {U'\u0131', "i"},   {U'\u0141', "L"},  {U'\u0142', "l"},    {U'\u03BC', "\xB5"},
    {U'\u2010', "-"},   {U'\u2011', "-"},  {U'\u2012', "-"},    {U'\u2015', "-"},
    {U'\u2032', "'"},   {U'\u2033', "\""}, {U'\u2044', "/"},    {U'\u2190', "<-"},
    {U'\u2191', "^"},   {U'\u2192', "->"}, {U'\u2193', "v"},    {U'\u2194', "<->"},
    {U'\u21D0', "<="},  {U'\u21D2', "=>"}, {U'\u21D4', "<=>"},  {U'\u2212', "-"},
    {U'\u2215', "/"},   {U'\u2217', "*"},  {U'\u2219', "\xB7"}, {U'\u221A', "sqrt"},
    {U'\u221E', "inf"}, {U'\u2248', "~"},  {U'\u2260', "!="},   {U'\u2261', "=="},
    {U'\u2264', "<="},  {U'\u2265', ">="}, {U'\u226A', "<<"},   {U'\u226B', ">>"},
    {U'\u2713', "v"},   {U'\u2714', "v"},  {U'\u2717', "x"},    {U'\u2718', "x"},
}};

// plain_form finds its entry by binary search, so a new one must go in at its code point's place;
// a misplaced one fails the build here instead of being missed at run time.
static_assert(std::ranges::is_sorted(kPlainForms, {},
                                     &std::pair<char32_t, std::string_view>::first));

// Some of the plain forms are Windows-1252 bytes already ("µ", "·"); the rest are ASCII.
std::optional<std::string_view> plain_form(char32_t cp) {
  auto it =
      std::ranges::lower_bound(kPlainForms, cp, {}, &std::pair<char32_t, std::string_view>::first);
  // For a character missing from the table, lower_bound gives the next higher entry or the end.
  if (it == kPlainForms.end() || it->first != cp) return std::nullopt;
  return it->second;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// The bytes of one character, or none when it has no form the font can draw.
std::optional<std::string> encode_one(char32_t cp, bool decompose) {
  // Tab and line feed fall under this too, so "a\nb" becomes "ab"; lines have to be split before
  // the conversion.
  if (is_control(cp)) return std::nullopt;
  if (auto byte = unicode_to_windows_1252(cp)) return std::string(1, static_cast<char>(*byte));
  if (auto plain = plain_form(cp)) return std::string(*plain);
  // The pieces of a decomposition are encoded with this off, which limits the recursion to one
  // level.
  if (!decompose) return std::nullopt;
  std::string utf8;
  utf8::append(utf8, cp);
  const std::string parts = unicode::decompose_without_marks(utf8);
  if (parts == utf8) return std::nullopt;
  std::string out;
  for (std::size_t at = 0; at < parts.size();) {
    const auto seq = utf8::sequence_at(parts, at);
    at += seq.length;
    auto piece = encode_one(seq.code_point, false);
    // One piece without a form rejects the whole character, so no half of it is written. For
    // U+2153 the pieces are 1, U+2044 and 3; the middle one takes its plain form and the result is
    // "1/3".
    if (!piece) return std::nullopt;
    out += *piece;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// PDFDocEncoding's places for the characters Windows-1252 keeps at 0x80 to 0x9F.
constexpr std::array<std::pair<char32_t, std::uint8_t>, 27> kPdfDocHigh = {{
    {U'\u0141', 0x95}, {U'\u0142', 0x9B}, {U'\u0152', 0x96}, {U'\u0153', 0x9C}, {U'\u0160', 0x97},
    {U'\u0161', 0x9D}, {U'\u0178', 0x98}, {U'\u017D', 0x99}, {U'\u017E', 0x9E}, {U'\u0192', 0x86},
    {U'\u0131', 0x9A}, {U'\u2013', 0x85}, {U'\u2014', 0x84}, {U'\u2018', 0x8F}, {U'\u2019', 0x90},
    {U'\u201A', 0x91}, {U'\u201C', 0x8D}, {U'\u201D', 0x8E}, {U'\u201E', 0x8C}, {U'\u2020', 0x81},
    {U'\u2021', 0x82}, {U'\u2022', 0x80}, {U'\u2026', 0x83}, {U'\u2030', 0x8B}, {U'\u2039', 0x88},
    {U'\u203A', 0x89}, {U'\u20AC', 0xA0},
}};

}  // namespace

WinAnsiText to_win_ansi(std::string_view utf8) {
  WinAnsiText out;
  out.bytes.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const auto seq = utf8::sequence_at(utf8, at);
    at += seq.length;
    // An invalid sequence counts as one dropped character, like a valid one without a form.
    auto piece = seq.valid ? encode_one(seq.code_point, true) : std::nullopt;
    if (piece) {
      out.bytes += *piece;
    } else {
      ++out.dropped;
    }
  }
  return out;
}

std::string to_pdf_doc_encoding(std::string_view utf8) {
  std::string out;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto seq = utf8::sequence_at(utf8, at);
    at += seq.length;
    if (!seq.valid) continue;
    const char32_t cp = seq.code_point;
    // 0xA0 is not copied as it is, because PDFDocEncoding has the euro sign there.
    if ((cp >= 0x20 && cp < 0x7F) || (cp >= 0xA1 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    // Looked up before the plain forms, so that U+0141 keeps its own byte 0x95 instead of turning
    // into "L".
    auto high = std::ranges::find(kPdfDocHigh, cp, &std::pair<char32_t, std::uint8_t>::first);
    if (high != kPdfDocHigh.end()) {
      out.push_back(static_cast<char>(high->second));
      continue;
    }
    // Whatever else has a plain form in the 0x20 to 0xFF range of both encodings.
    auto piece = encode_one(cp, true);
    if (!piece) continue;
    for (char c : *piece) {
      const auto b = static_cast<unsigned char>(c);
      // The piece holds Windows-1252 bytes, and those from 0x80 to 0xA0 mean something else here:
      // U+02C6 is 0x88 there, which would show as U+203A's neighbour U+2039.
      if ((b >= 0x20 && b < 0x7F) || b >= 0xA1) out.push_back(c);
    }
  }
  return out;
}

}  // namespace tavio::gdt
