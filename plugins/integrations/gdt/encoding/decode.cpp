#include "plugins/integrations/gdt/encoding/decode.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/log.h"
#include "plugins/integrations/gdt/encoding/code_pages.h"
#include "plugins/integrations/gdt/encoding/utf8.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kDecodeTarget = "gdt::decode";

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
std::optional<DecodedGdt> decode_with_sniffing(std::string_view bytes) {
  if (starts_with_bytes(bytes, {0xEF, 0xBB, 0xBF})) {
    std::string_view rest = bytes.substr(3);
    if (!utf8::is_valid(rest)) return std::nullopt;
    return DecodedGdt{std::string(rest), GdtTextForm::utf8};
  }
  for (const bool little_endian : {true, false}) {
    if (!starts_with_bytes(bytes, little_endian ? std::initializer_list<std::uint8_t>{0xFF, 0xFE}
                                                : std::initializer_list<std::uint8_t>{0xFE, 0xFF}))
      continue;
    auto text = decode_utf16(bytes.substr(2), little_endian);
    if (!text) return std::nullopt;
    return DecodedGdt{std::move(*text), GdtTextForm::utf16};
  }
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) utf8::append(out, windows_1252_to_unicode(static_cast<std::uint8_t>(c)));
  return DecodedGdt{std::move(out), GdtTextForm::one_byte_per_character};
}

std::string decode_cp437(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) utf8::append(out, cp437_to_unicode(static_cast<std::uint8_t>(c)));
  return out;
}

// Read as the web platform reads the label ISO 8859-1: Windows-1252, whose letters it shares.
// Bytes 0x80 to 0x9F are no text in ISO 8859-1, while a writer on Windows puts "€" or "„" there.
std::string decode_latin1_label(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) utf8::append(out, windows_1252_to_unicode(static_cast<std::uint8_t>(c)));
  return out;
}

// The content of the first line carrying `field` ("LLLFFFFcontent"), read from the raw bytes:
// lengths and field ids are ASCII in every code page a GDT file comes in.
std::optional<std::string_view> raw_field(std::string_view bytes, std::string_view field) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find_first_of("\r\n", start);
    auto line = bytes.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.size() >= 7 && line.substr(3, 4) == field) return line.substr(7);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

enum class CodePage { windows_1252, cp437, latin1 };

// The character set field 9206 declares: 2 = CP437, 3 = ISO 8859-1; 1 (7-bit) and anything
// else leave 8-bit bytes to the usual guess.
std::optional<CodePage> charset_field(std::string_view bytes) {
  auto charset = raw_field(bytes, "9206");
  if (!charset) return std::nullopt;
  if (*charset == "2") return CodePage::cp437;
  if (*charset == "3") return CodePage::latin1;
  return std::nullopt;
}

// What a record that is not UTF-8 says about its character set: field 9206 when present;
// without it, records of GDT version 2.x (9218 "02.xx") are CP437, as that version of the
// standard prescribes.
CodePage declared_code_page(std::string_view bytes) {
  if (raw_field(bytes, "9206")) return charset_field(bytes).value_or(CodePage::windows_1252);
  if (auto version = raw_field(bytes, "9218"); version && version->starts_with("02."))
    return CodePage::cp437;
  return CodePage::windows_1252;
}

}  // namespace

DecodedGdt decode_gdt_file(std::string_view bytes) {
  const std::size_t original_size = bytes.size();
  if (starts_with_bytes(bytes, {0xEF, 0xBB, 0xBF})) {
    bytes.remove_prefix(3);
    TAVIO_DEBUG(kDecodeTarget, "Stripped UTF-8 BOM from input");
  } else if (starts_with_bytes(bytes, {0xFF, 0xFE})) {
    // Only the mark goes: what follows is not read as UTF-16.
    bytes.remove_prefix(2);
    TAVIO_DEBUG(kDecodeTarget, "Stripped UTF-16 LE BOM from input");
  } else if (starts_with_bytes(bytes, {0xFE, 0xFF})) {
    bytes.remove_prefix(2);
    TAVIO_DEBUG(kDecodeTarget, "Stripped UTF-16 BE BOM from input");
  }

  const bool marked = starts_with_bytes(bytes, {0xEF, 0xBB, 0xBF}) ||
                      starts_with_bytes(bytes, {0xFF, 0xFE}) ||
                      starts_with_bytes(bytes, {0xFE, 0xFF});
  // A declared 8-bit character set outranks the UTF-8 guess: "Ã¤" written in it is valid UTF-8
  // too, and would read back as "ä".
  const bool unmarked = !marked && bytes.size() == original_size;
  const std::optional<CodePage> declared = unmarked ? charset_field(bytes) : std::nullopt;
  const bool ascii = std::ranges::all_of(bytes, [](char c) { return (c & 0x80) == 0; });
  if ((!declared || ascii) && utf8::is_valid(bytes)) {
    TAVIO_DEBUG(kDecodeTarget, "Decoded as UTF-8, bytes={}", bytes.size());
    return {std::string(bytes), GdtTextForm::utf8};
  }
  switch (marked ? CodePage::windows_1252 : declared.value_or(declared_code_page(bytes))) {
    case CodePage::cp437:
      TAVIO_DEBUG(kDecodeTarget, "Decoded as CP437 (declared), bytes={}", bytes.size());
      return {decode_cp437(bytes), GdtTextForm::one_byte_per_character};
    case CodePage::latin1:
      TAVIO_DEBUG(kDecodeTarget, "Decoded as ISO 8859-1 (declared), bytes={}", bytes.size());
      return {decode_latin1_label(bytes), GdtTextForm::one_byte_per_character};
    case CodePage::windows_1252:
      break;
  }
  if (auto text = decode_with_sniffing(bytes)) {
    TAVIO_DEBUG(kDecodeTarget, "Decoded as Windows-1252, bytes={}", bytes.size());
    return std::move(*text);
  }
  TAVIO_DEBUG(kDecodeTarget, "Decoded as CP437, bytes={}", bytes.size());
  return {decode_cp437(bytes), GdtTextForm::one_byte_per_character};
}

std::expected<std::string, GdtError> decode_gdt_bytes(std::string_view bytes) {
  return decode_gdt_file(bytes).text;
}

}  // namespace tavio::gdt
