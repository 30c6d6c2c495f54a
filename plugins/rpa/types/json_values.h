#pragma once
// Reading single JSON values into the plugin's argument types, with the reader's refusal
// texts: "invalid type: string \"5\", expected a string", "invalid value: integer `256`,
// expected u8", "invalid length 3, expected a tuple of size 4". The batch format and the
// selector records report exactly these texts to the page.

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

namespace tavio::rpa::json_values {

template <typename T>
using Read = std::expected<T, std::string>;

// null, "boolean `true`", "integer `-5`", "floating point `1.5`", "string \"x\"", "sequence",
// "map".
std::string found_name(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(const nlohmann::json& found, std::string_view expected);
// "invalid length N, expected M elements in sequence" ("element" for one).
std::string too_long(std::size_t length, std::size_t expected_elements);
std::string missing_field(std::string_view key);
std::string unknown_variant(std::string_view given, std::string_view expected_list);

Read<std::string> read_string(const nlohmann::json& value);
Read<double> read_f64(const nlohmann::json& value);

template <std::integral T>
constexpr std::string_view int_name() {
  if constexpr (std::same_as<T, std::uint8_t>) return "u8";
  else if constexpr (std::same_as<T, std::uint32_t>) return "u32";
  else if constexpr (std::same_as<T, std::uint64_t>) return "u64";
  else if constexpr (std::same_as<T, std::int32_t>) return "i32";
  else return "i64";
}

// A number written without fraction or exponent, inside T's range.
template <std::integral T>
Read<T> read_int(const nlohmann::json& value) {
  constexpr auto name = int_name<T>();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(invalid_value(value, name));
    }
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) return std::unexpected(invalid_value(value, name));
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
        return std::unexpected(invalid_value(value, name));
      }
    }
    return static_cast<T>(v);
  }
  return std::unexpected(invalid_type(value, name));
}

}  // namespace tavio::rpa::json_values
