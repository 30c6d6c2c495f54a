#pragma once
// How a call's argument is read as the type a command asks for, with the shell's texts for what
// does not fit ("invalid type: integer `5`, expected a string", "invalid value: integer `256`,
// expected u8"). Integers are JSON integers within their width; a float is any JSON number.

#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/record_reader.h"

namespace tavio::shell {

namespace arg_reading {
std::expected<std::string, std::string> text(const nlohmann::json& value);
std::expected<bool, std::string> boolean(const nlohmann::json& value);
std::expected<double, std::string> number(const nlohmann::json& value, std::string_view width);
std::expected<std::vector<std::string>, std::string> text_list(const nlohmann::json& value);

template <typename T>
constexpr std::string_view width_name() {
  constexpr bool is_signed = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return is_signed ? "i8" : "u8";
    case 2:
      return is_signed ? "i16" : "u16";
    case 4:
      return is_signed ? "i32" : "u32";
    default:
      return is_signed ? "i64" : "u64";
  }
}
}  // namespace arg_reading

// One argument's value as a T, or the shell's text for why not ("invalid type: integer `5`,
// expected a string"). Every argument is read here, so no reader's own texts reach a page.
template <typename T>
std::expected<T, std::string> read_arg(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return arg_reading::text(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return arg_reading::boolean(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    auto read =
        ::tavio::json::read_integer(value, std::numeric_limits<T>::min(),
                                    std::numeric_limits<T>::max(), arg_reading::width_name<T>());
    if (!read) return std::unexpected(std::move(read.error()));
    return static_cast<T>(*read);
  } else if constexpr (std::is_integral_v<T>) {
    auto read = ::tavio::json::read_unsigned(value, std::numeric_limits<T>::max(),
                                             arg_reading::width_name<T>());
    if (!read) return std::unexpected(std::move(read.error()));
    return static_cast<T>(*read);
  } else if constexpr (std::is_floating_point_v<T>) {
    auto read = arg_reading::number(value, sizeof(T) == 4 ? "f32" : "f64");
    if (!read) return std::unexpected(std::move(read.error()));
    return static_cast<T>(*read);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return arg_reading::text_list(value);
  } else {
    static_assert(sizeof(T) == 0,
                  "take the argument as nlohmann::json and read it with the record's own reader");
  }
}

}  // namespace tavio::shell
