#include "plugins/quorvelle/transport/ble/bluetooth_address.h"

#include <optional>
#include <string>

#include "base/hex_digit.h"

namespace tavio::quorvelle::ble {
namespace {

std::optional<std::uint8_t> parse_hex_byte(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : part) {
    const int digit = hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
    if (value > 0xFF) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

Result<std::uint64_t> parse_bluetooth_address(std::string_view device_id) {
  const auto bad = [&] {
    return std::unexpected(
        QuorvelleError::connection("WINRT_BAD_BLUETOOTH_ADDRESS: " + std::string(device_id)));
  };
  std::uint64_t address = 0;
  std::size_t parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = device_id.find(':', start);
    const auto part =
        device_id.substr(start, colon == std::string_view::npos ? colon : colon - start);
    const auto byte = parse_hex_byte(part);
    if (!byte || ++parts > 6) return bad();
    address = (address << 8) | *byte;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts != 6) return bad();
  return address;
}

}  // namespace tavio::quorvelle::ble
