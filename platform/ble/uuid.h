#pragma once
// A 128-bit Bluetooth UUID, read from and written as the lower-case hyphenated 8-4-4-4-12 form.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavio::platform::ble {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Hexadecimal digits of either case in the 8-4-4-4-12 layout; nothing else.
  static std::optional<Uuid> parse(std::string_view text);
  std::string to_string() const;
  bool is_nil() const;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace tavio::platform::ble
