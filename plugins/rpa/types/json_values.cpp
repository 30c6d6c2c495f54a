#include "plugins/rpa/types/json_values.h"

#include <fmt/format.h>

namespace tavio::rpa::json_values {

std::string found_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::string:
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found_name(found), expected);
}

std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found_name(found), expected);
}

std::string too_long(std::size_t length, std::size_t expected_elements) {
  return fmt::format("invalid length {}, expected {} {} in sequence", length, expected_elements,
                     expected_elements == 1 ? "element" : "elements");
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string unknown_variant(std::string_view given, std::string_view expected_list) {
  return fmt::format("unknown variant `{}`, expected one of {}", given, expected_list);
}

Read<std::string> read_string(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Read<double> read_f64(const nlohmann::json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.get<double>();
}

}  // namespace tavio::rpa::json_values
