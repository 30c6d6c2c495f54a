#include "plugins/integrations/gdt/encoding/decode.h"

#include <cstdint>
#include <optional>

#include "base/log.h"
#include "plugins/integrations/gdt/encoding/code_pages.h"
#include "plugins/integrations/gdt/encoding/utf8.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kTarget = "gdt::decode";

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

bool starts_with_bytes(std::string_view s, std::initializer_list<std::uint8_t> prefix) {
  if (s.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t b : prefix) {
    if (byte_at(s, i++) != b) return false;
  }
  return true;
}

// UTF-16 without its mark; absent when it is malformed (odd length, unpaired surrogate).
std::optional<std::string> decode_utf16(std::string_view bytes, bool little_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  const auto unit_at = [&](std::size_t i) -> char32_t {
    const std::uint8_t a = byte_at(bytes, i);
    const std::uint8_t b = byte_at(bytes, i + 1);
    return little_endian ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t unit = unit_at(i);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t low = unit_at(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
      continue;
    }
    utf8::append(out, unit);
  }
  return out;
}

// The web platform's decode with windows-1252 as fallback: a leading mark picks a UTF
// decoder. Absent when that decoder meets malformed input; windows-1252 itself never does.
std::optional<std::string> decode_with_sniffing(std::string_view bytes) {
  if (starts_with_bytes(bytes, {0xEF, 0xBB, 0xBF})) {
    std::string_view rest = bytes.substr(3);
    if (!utf8::is_valid(rest)) return std::nullopt;
    return std::string(rest);
  }
  if (starts_with_bytes(bytes, {0xFF, 0xFE})) return decode_utf16(bytes.substr(2), true);
  if (starts_with_bytes(bytes, {0xFE, 0xFF})) return decode_utf16(bytes.substr(2), false);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) utf8::append(out, windows_1252_to_unicode(static_cast<std::uint8_t>(c)));
  return out;
}

std::string decode_cp437(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) utf8::append(out, cp437_to_unicode(static_cast<std::uint8_t>(c)));
  return out;
}

}  // namespace

std::expected<std::string, GdtError> decode_gdt_bytes(std::string_view bytes) {
  if (starts_with_bytes(bytes, {0xEF, 0xBB, 0xBF})) {
    bytes.remove_prefix(3);
    TAVIO_DEBUG(kTarget, "Stripped UTF-8 BOM from input");
  } else if (starts_with_bytes(bytes, {0xFF, 0xFE})) {
    // Only the mark goes: what follows is not read as UTF-16.
    bytes.remove_prefix(2);
    TAVIO_DEBUG(kTarget, "Stripped UTF-16 LE BOM from input");
  } else if (starts_with_bytes(bytes, {0xFE, 0xFF})) {
    bytes.remove_prefix(2);
    TAVIO_DEBUG(kTarget, "Stripped UTF-16 BE BOM from input");
  }

  if (utf8::is_valid(bytes)) {
    TAVIO_DEBUG(kTarget, "Decoded as UTF-8, bytes={}", bytes.size());
    return std::string(bytes);
  }
  if (auto text = decode_with_sniffing(bytes)) {
    TAVIO_DEBUG(kTarget, "Decoded as Windows-1252, bytes={}", bytes.size());
    return std::move(*text);
  }
  TAVIO_DEBUG(kTarget, "Decoded as CP437, bytes={}", bytes.size());
  return decode_cp437(bytes);
}

}  // namespace tavio::gdt
