#pragma once
// Unsigned decimal and hexadecimal fields of the recorder's texts: an optional leading "+",
// one or more digits, nothing else; a value that overflows the width does not parse.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavio::quorvelle::protocol {

template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view text, int base = 10) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // from_chars accepts neither sign nor prefix, so "+-1", "0x1f" and " 1" all fail here.
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tavio::quorvelle::protocol
