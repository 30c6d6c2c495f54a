/*
 * Turns candidate lines into one record, in a single pass that stops at the first malformed line.
 * A line is trimmed, cut by characters into a three-character length, a four-digit field id and
 * the remaining content, checked, and then added to the record. Text input goes through the
 * splitter first, so both ways in end in the same line loop.
 */
#include "plugins/integrations/gdt/api/line_parser.h"

#include <fmt/format.h>

#include "base/log.h"
#include "plugins/integrations/gdt/api/decimal.h"
#include "plugins/integrations/gdt/api/field_ids.h"
#include "plugins/integrations/gdt/api/line_splitter.h"
#include "plugins/integrations/gdt/encoding/utf8.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kLineParserTarget = "gdt::parser";
// Three characters of length plus four of field id; a line this short has empty content, as in
// 0098000.
constexpr std::size_t kShortestLine = 7;

GdtError invalid_line(std::size_t number, std::string message) {
  return GdtError::InvalidLineFormat{number, std::move(message)};
}

// Gives the size the line had in its file, although the text is now UTF-8: Müller is 7 bytes in
// UTF-8, 6 in a one-byte set and 12 in UTF-16.
std::size_t bytes_in_file(std::string_view line, std::size_t characters, GdtTextForm form) {
  switch (form) {
    case GdtTextForm::utf8:
      return line.size();
    case GdtTextForm::one_byte_per_character:
      return characters;
    case GdtTextForm::utf16: {
      std::size_t units = 0;
      // The call also moves pos on; a code point above 0xFFFF takes two UTF-16 units.
      for (std::size_t pos = 0; pos < line.size();) units += utf8::next(line, pos) > 0xFFFF ? 2 : 1;
      return units * 2;
    }
  }
  return characters;
}

}  // namespace

std::expected<GdtRecord, GdtError> parse_gdt_lines(const std::vector<std::string>& lines,
                                                   GdtTextForm form) {
  GdtRecord record;
  std::size_t number = 0;
  std::size_t records = 0;
  for (const std::string& element : lines) {
    ++number;
    const std::string_view line = utf8::trim(element);
    // A blank element is skipped but already counted, so error numbers still match the input.
    if (line.empty()) continue;

    const std::size_t actual = utf8::count_code_points(line);
    if (actual < kShortestLine) {
      return std::unexpected(
          invalid_line(number, fmt::format("Line too short: {} chars (minimum 7)", actual)));
    }
    const std::string_view prefix = utf8::first_code_points(line, 3);
    const auto declared = parse_unsigned_decimal(prefix);
    if (!declared) {
      return std::unexpected(invalid_line(number, fmt::format("Invalid length prefix: '{}'", prefix)));
    }
    const std::string_view rest = line.substr(prefix.size());
    const std::string_view id = utf8::first_code_points(rest, 4);
    // size() counts bytes, so four characters that include an umlaut fail here as well.
    bool id_ok = id.size() == 4;
    for (char c : id) id_ok = id_ok && c >= '0' && c <= '9';
    if (!id_ok) {
      return std::unexpected(
          invalid_line(number, fmt::format("Invalid field ID: '{}' (must be 4 digits)", id)));
    }
    std::string content(rest.substr(id.size()));

    const std::size_t actual_bytes = bytes_in_file(line, actual, form);
    // Lengths with and without CR LF both pass: for 0143000 4711, which has 12 bytes, 12 and 14
    // are silent and 17 warns.
    if (*declared != actual_bytes && *declared != actual_bytes + 2) {
      TAVIO_WARN(kLineParserTarget, "TLV length mismatch, line={}, declared={}, actual={}", number, *declared,
                 actual_bytes);
    }

    if (id == field::kRecordType) {
      ++records;
      record.record_type = content;
    } else if (id == field::kSenderId) {
      record.sender = content;
    } else if (id == field::kReceiverId) {
      record.receiver = content;
    } else if (id == field::kVersion) {
      record.version = content;
    }
    // The content is moved last, after the header members have taken their copies.
    record.add_field(id, std::move(content));
  }
  // Two records are two patients: merged, the first would take the second's values.
  if (records > 1) {
    return std::unexpected(GdtError::ParseError{
        std::string(field::kRecordType),
        fmt::format("the file holds {} records; a GDT file is read only when it holds one",
                    records)});
  }
  return record;
}

std::expected<GdtRecord, GdtError> parse_gdt_text(std::string_view text, GdtTextForm form) {
  TAVIO_DEBUG(kLineParserTarget, "Parsing GDT string, bytes={}", text.size());
  return parse_gdt_lines(split_gdt_lines(text), form);
}

}  // namespace tavio::gdt
