/*
 * Decodes a body in two steps: find the encoding, then convert to UTF-8. A byte-order mark is
 * looked for first, then the charset parameter of the content type, and what neither settles is
 * read as UTF-8. Labels are lower-cased once in charset_of, and the comparisons in decode_charset
 * rely on that.
 */
#include "base/body_text.h"

#include <cstdint>

#include "base/utf8.h"
#include "base/utf8_lossy.h"
#include "base/windows_1252.h"

namespace tavio {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Handles ASCII letters only, so the result does not depend on the process locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_http_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && is_http_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_http_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_windows1252_label(std::string_view label) {
  static constexpr std::string_view kLabels[] = {
      "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
      "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
      "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
      "windows-1252",   "x-cp1252"};
  for (auto known : kLabels) {
    if (label == known) return true;
  }
  return false;
}

std::string windows1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // char may be signed, so the cast is needed to make a byte such as 0xE9 look up 233 and not a
  // negative number.
  for (char ch : bytes) utf8::append(out, windows_1252_to_unicode(static_cast<std::uint8_t>(ch)));
  return out;
}

// Unpaired surrogates and an odd last byte become U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
  // Reads the two bytes at i and i + 1; callers must have checked that both exist.
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<std::uint8_t>(bytes[i]);
    const auto b = static_cast<std::uint8_t>(bytes[i + 1]);
    return big_endian ? (char32_t(a) << 8 | b) : (char32_t(b) << 8 | a);
  };
  std::string out;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    // A high surrogate needs a whole second unit after it, hence the check on i + 3.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        // Together with the loop's own step this moves past all four bytes of the pair.
        i += 2;
        continue;
      }
    }
    // Only the unpaired unit is replaced; the one after it is read afresh on the next turn.
    utf8::append(out, u >= 0xD800 && u <= 0xDFFF ? utf8::kReplacement : u);
  }
  if (i < bytes.size()) out.append(kReplacement);
  return out;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  // Parameters follow the media type, separated by ';'.
  auto semi = content_type.find(';');
  // Starting at the first ';' skips the media type. The first charset parameter wins, even if its
  // value is empty.
  while (semi != std::string_view::npos) {
    auto rest = content_type.substr(semi + 1);
    auto next = rest.find(';');
    auto param = trim_http_space(rest.substr(0, next));
    auto eq = param.find('=');
    if (eq != std::string_view::npos) {
      std::string name;
      for (char c : trim_http_space(param.substr(0, eq))) name.push_back(ascii_lower(c));
      if (name == "charset") {
        auto value = trim_http_space(param.substr(eq + 1));
        // The size test stops a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
          value = value.substr(1, value.size() - 2);
        }
        std::string out;
        for (char c : trim_http_space(value)) out.push_back(ascii_lower(c));
        return out;
      }
    }
    // next is relative to rest, which begins at semi + 1, so that offset is added back.
    semi = next == std::string_view::npos ? std::string_view::npos : semi + 1 + next;
  }
  return {};
}

std::string decode_charset(std::string_view bytes, std::string_view charset) {
  if (is_windows1252_label(charset)) return windows1252_to_utf8(bytes);
  if (charset == "utf-16be") return utf16_to_utf8(bytes, true);
  if (charset == "utf-16le" || charset == "utf-16") return utf16_to_utf8(bytes, false);
  // Unknown labels and an empty one end up here as well, so a charset that is not recognised is
  // not an error.
  return utf8_lossy(bytes);
}

std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
  // The mark is cut off before decoding, as it would otherwise appear in the text as U+FEFF.
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return utf16_to_utf8(bytes.substr(2), true);
  if (bytes.starts_with("\xFF\xFE")) return utf16_to_utf8(bytes.substr(2), false);
  return decode_charset(bytes, charset_of(content_type));
}

}  // namespace tavio
