#pragma once
// Reading an unsigned integer field that must fit its type: a negative or too large integer is
// an invalid value, a fraction or any other JSON type an invalid type.

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/record_reader.h"

namespace tavio::quorvelle {

template <typename T>
constexpr std::string_view unsigned_type_name() {
  if constexpr (sizeof(T) == 1) return "u8";
  else if constexpr (sizeof(T) == 2) return "u16";
  else if constexpr (sizeof(T) == 4) return "u32";
  else return "u64";
}

template <typename T>
json::FieldError read_unsigned_json(const nlohmann::json& v, T& into) {
  constexpr auto name = unsigned_type_name<T>();
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<T>::max()) {
      into = static_cast<T>(n);
      return std::nullopt;
    }
  } else if (!v.is_number_integer()) {
    return json::invalid_type(v, name);
  }
  return "invalid value: " + json::describe_json(v) + ", expected " + std::string(name);
}

template <typename T>
json::FieldError read_unsigned_json(const nlohmann::json& v, std::optional<T>& into) {
  T value{};
  if (auto error = read_unsigned_json(v, value)) return error;
  into = value;
  return std::nullopt;
}

}  // namespace tavio::quorvelle
