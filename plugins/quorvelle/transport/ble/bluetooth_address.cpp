#include "plugins/quorvelle/transport/ble/bluetooth_address.h"

#include <optional>
#include <string>

namespace tavio::quorvelle::ble {
namespace {

std::optional<std::uint8_t> parse_hex_byte(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : part) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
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
