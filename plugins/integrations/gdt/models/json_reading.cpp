/*
 * Checks the JSON type of a value before taking text out of it, and returns a mismatch as an error
 * text. The functions that take an object look up the key and pass the found value on to the
 * matching value function. A value found by key and one found by position are therefore judged and
 * worded alike.
 */
#include "plugins/integrations/gdt/models/json_reading.h"

#include <fmt/format.h>

namespace tavio::gdt::json_reading {

std::expected<void, Error> require_object(const nlohmann::json& value, std::string_view what) {
  if (!value.is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", value.type_name(), what));
  }
  return {};
}

std::expected<std::string, Error> string_value(const nlohmann::json& value, std::string_view key) {
  if (!value.is_string()) {
    return std::unexpected(
        fmt::format("invalid type for `{}`: {}, expected a string", key, value.type_name()));
  }
  return value.get<std::string>();
}

std::expected<std::optional<std::string>, Error> optional_string_value(const nlohmann::json& value,
                                                                       std::string_view key) {
  // Null has to be handled before string_value, which would refuse it as a wrong type.
  if (value.is_null()) return std::optional<std::string>{};
  auto text = string_value(value, key);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::string, Error> required_string(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  // On a value that is not an object, find also returns end(), so a required key is then reported
  // as missing.
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  return string_value(*it, key);
}

std::expected<std::optional<std::string>, Error> optional_string(const nlohmann::json& object,
                                                                 std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::optional<std::string>{};
  return optional_string_value(*it, key);
}

void put_optional(nlohmann::ordered_json& out, std::string_view key,
                  const std::optional<std::string>& value) {
  if (value) out[std::string(key)] = *value;
}

}  // namespace tavio::gdt::json_reading
