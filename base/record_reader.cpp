/*
 * Reads single JSON values into C++ types and words the errors when they do not fit. The integer
 * readers return the value or an error; the others fill `into` and return an error text, or
 * nullopt on success. On a mismatch they leave `into` as it was. All type errors go through
 * invalid_type(), which describes the value found with describe_json().
 */
#include "base/record_reader.h"

#include <fmt/format.h>

namespace tavio::json {

std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.dump());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::string:
      // A plain dump() throws on text that is not valid UTF-8; the replace handler substitutes the
      // bad bytes, so describing a bad value cannot itself fail that way.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    default:
      return "binary data";
  }
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(found), expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string invalid_length(std::size_t found, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", found, expected);
}

// A number of the wrong kind, even 3.0, is an "invalid type", while an integer that does not fit
// is an "invalid value". With max 127, 200 gives "invalid value: integer `200`, expected "
// followed by `width`.
std::expected<std::int64_t, std::string> read_integer(const nlohmann::json& value, std::int64_t min,
                                                      std::int64_t max, std::string_view width) {
  // Tested first because is_number_integer() is also true for unsigned numbers; reading those as
  // int64 would turn values above its maximum negative.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    // A negative max would become a huge number in the cast, so it is ruled out first.
    if (max >= 0 && v <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(v);
  } else if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= min && v <= max) return v;
  } else {
    return std::unexpected(invalid_type(value, width));
  }
  return std::unexpected(
      fmt::format("invalid value: {}, expected {}", describe_json(value), width));
}

std::expected<std::uint64_t, std::string> read_unsigned(const nlohmann::json& value,
                                                        std::uint64_t max, std::string_view width) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= max) return v;
  } else if (value.is_number_integer()) {
    // A parsed non-negative number is unsigned, but one built in code may be signed.
    auto v = value.get<std::int64_t>();
    // The sign is checked before the cast, or -1 would become the largest 64-bit value.
    if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<std::uint64_t>(v);
  } else {
    return std::unexpected(invalid_type(value, width));
  }
  return std::unexpected(
      fmt::format("invalid value: {}, expected {}", describe_json(value), width));
}

FieldError read_string(const nlohmann::json& value, std::string& into) {
  if (!value.is_string()) return invalid_type(value, "a string");
  into = value.get<std::string>();
  return std::nullopt;
}

FieldError read_string(const nlohmann::json& value, std::optional<std::string>& into) {
  // Read into a local first, so a failure does not leave an empty string in the optional.
  std::string text;
  if (auto error = read_string(value, text)) return error;
  into = std::move(text);
  return std::nullopt;
}

FieldError read_bool(const nlohmann::json& value, bool& into) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  into = value.get<bool>();
  return std::nullopt;
}

FieldError read_number(const nlohmann::json& value, double& into) {
  // Integers are accepted too and converted; above 2^53 a double can no longer hold each of them
  // exactly.
  if (!value.is_number()) return invalid_type(value, "a number");
  into = value.get<double>();
  return std::nullopt;
}

FieldError read_string_list(const nlohmann::json& value, std::vector<std::string>& into) {
  if (!value.is_array()) return invalid_type(value, "an array of strings");
  // Collected apart and moved over only once every element has passed. For ["en", 3] the caller's
  // list stays unchanged and the error is "invalid type: integer `3`, expected a string". An empty
  // array is valid and gives an empty list.
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return invalid_type(element, "a string");
    out.push_back(element.get<std::string>());
  }
  into = std::move(out);
  return std::nullopt;
}

FieldError read_string_list(const nlohmann::json& value,
                            std::optional<std::vector<std::string>>& into) {
  std::vector<std::string> list;
  if (auto error = read_string_list(value, list)) return error;
  into = std::move(list);
  return std::nullopt;
}

// An empty object yields an engaged optional holding an empty map, distinct from an optional that
// was never filled. The error describes the offending member's value but not its key.
FieldError read_string_map(const nlohmann::json& value,
                           std::optional<std::unordered_map<std::string, std::string>>& into) {
  if (!value.is_object()) return invalid_type(value, "an object of strings");
  std::unordered_map<std::string, std::string> out;
  for (const auto& [key, member] : value.items()) {
    if (!member.is_string()) return invalid_type(member, "a string");
    out.emplace(key, member.get<std::string>());
  }
  into = std::move(out);
  return std::nullopt;
}

}  // namespace tavio::json
