#pragma once
// Integer arguments as the commands take them: a JSON integer inside the type's range, nothing
// else (no 5.0, no 1e3, no -1 for an unsigned value). A refusal is the shell's argument text.

#include <nlohmann/json.hpp>

#include <concepts>
#include <expected>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "shell/call.h"

namespace tavio::rpa {

namespace detail {

template <std::integral T>
std::expected<T, nlohmann::json> checked_int(const shell::Call& call, std::string_view key,
                                             const nlohmann::json& value) {
  const auto refuse = [&] {
    return std::unexpected(call.invalid_args(
        key, fmt::format("invalid value: {}, expected an integer from {} to {}", value.dump(),
                         std::numeric_limits<T>::min(), std::numeric_limits<T>::max())));
  };
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return refuse();
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) return refuse();
      if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return refuse();
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return refuse();
    }
    return static_cast<T>(v);
  }
  return refuse();
}

}  // namespace detail

template <std::integral T>
std::expected<T, nlohmann::json> int_arg(const shell::Call& call, std::string_view key) {
  auto value = call.arg<nlohmann::json>(key);
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) {
    return std::unexpected(call.invalid_args(key, "invalid type: null, expected an integer"));
  }
  return detail::checked_int<T>(call, key, *value);
}

// Absent or null: none.
template <std::integral T>
std::expected<std::optional<T>, nlohmann::json> optional_int_arg(const shell::Call& call,
                                                                 std::string_view key) {
  auto value = call.optional_arg<nlohmann::json>(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<T>();
  auto checked = detail::checked_int<T>(call, key, **value);
  if (!checked) return std::unexpected(checked.error());
  return std::optional<T>(*checked);
}

}  // namespace tavio::rpa
