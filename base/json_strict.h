#pragma once
// Strict JSON reading for payloads and stored documents: duplicate keys and nesting deeper
// than a limit are errors, and every error says where (line and column, both from 1).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavio::json {

struct ParseError {
  std::string message;  // what went wrong, without the position
  std::size_t line = 0;
  std::size_t column = 0;
  // "<message> at line L column C"
  std::string to_string() const;
};

struct StrictOptions {
  std::size_t max_depth = 128;
};

std::expected<nlohmann::json, ParseError> parse_strict(std::string_view text, StrictOptions options = {});
std::expected<nlohmann::ordered_json, ParseError> parse_strict_ordered(std::string_view text,
                                                                       StrictOptions options = {});

struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};

// Where the value `where` names begins in `text`, a document parse_strict accepted, so that a
// reader can say where a well-formed document holds a wrong value. None when no such value.
std::optional<TextPosition> locate_value(std::string_view text,
                                         const nlohmann::json::json_pointer& where);

// A reader's failure about the value `where` names, placed where that value begins (line 1
// column 1 when it cannot be found).
ParseError error_at(std::string_view text, const nlohmann::json::json_pointer& where,
                    std::string message);

}  // namespace tavio::json
