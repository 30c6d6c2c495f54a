#pragma once
// Reading the command surface's argument records from JSON: the generic field reading lives in
// base/record_reader.h; each record's reader is specialised beside the record.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json_strict.h"
#include "base/record_reader.h"

namespace tavio::app {

using json::describe_json;
using json::invalid_type;
using json::missing_field;
using json::invalid_length;
using json::kFewerElements;
using json::Presence;
using json::RecordShape;
using json::FieldError;
using json::FieldSpec;
using json::read_string;
using json::read_bool;
using json::read_number;
using json::read_string_list;
using json::read_string_map;
using json::MemberOf;
using json::read_member;
using json::read_record_fields;

// A text that becomes an HTTP header value (a bearer token): a CR, LF or NUL in it would end the
// header early, so every request with it would fail; such a text is refused where it is given.
inline FieldError read_header_text(const nlohmann::json& value, std::string& into) {
  if (auto error = read_string(value, into)) return error;
  if (into.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return FieldError("invalid value: a text with a line break or NUL, expected a header value");
  }
  return std::nullopt;
}

// Each argument record has one reader, specialised beside the record.
template <typename R>
std::expected<R, std::string> read_record(const nlohmann::json& value);

// Reads a record from JSON text strictly: a key given twice anywhere is refused, not silently
// taken as its last value.
template <typename R>
std::expected<R, std::string> read_record_text(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  return read_record<R>(*parsed);
}

}  // namespace tavio::app
