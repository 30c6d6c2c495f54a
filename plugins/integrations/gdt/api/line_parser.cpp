#include "plugins/integrations/gdt/api/line_parser.h"

#include <fmt/format.h>

#include "base/log.h"
#include "plugins/integrations/gdt/api/decimal.h"
#include "plugins/integrations/gdt/api/field_ids.h"
#include "plugins/integrations/gdt/api/line_splitter.h"
#include "plugins/integrations/gdt/encoding/utf8.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kTarget = "gdt::parser";
constexpr std::size_t kShortestLine = 7;

GdtError invalid_line(std::size_t number, std::string message) {
  return GdtError::InvalidLineFormat{number, std::move(message)};
}

}  // namespace

std::expected<GdtRecord, GdtError> parse_gdt_lines(const std::vector<std::string>& lines) {
  GdtRecord record;
  std::size_t number = 0;
  for (const std::string& element : lines) {
    ++number;
    const std::string_view line = utf8::trim(element);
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
    bool id_ok = id.size() == 4;
    for (char c : id) id_ok = id_ok && c >= '0' && c <= '9';
    if (!id_ok) {
      return std::unexpected(
          invalid_line(number, fmt::format("Invalid field ID: '{}' (must be 4 digits)", id)));
    }
    std::string content(rest.substr(id.size()));

    if (*declared != actual && *declared != actual + 2) {
      TAVIO_WARN(kTarget, "TLV length mismatch, line={}, declared={}, actual={}", number,
                 *declared, actual);
    }

    if (id == field::kRecordType) {
      record.record_type = content;
    } else if (id == field::kSenderId) {
      record.sender = content;
    } else if (id == field::kReceiverId) {
      record.receiver = content;
    } else if (id == field::kVersion) {
      record.version = content;
    }
    record.add_field(id, std::move(content));
  }
  return record;
}

std::expected<GdtRecord, GdtError> parse_gdt_text(std::string_view text) {
  TAVIO_DEBUG(kTarget, "Parsing GDT string, bytes={}", text.size());
  return parse_gdt_lines(split_gdt_lines(text));
}

}  // namespace tavio::gdt
