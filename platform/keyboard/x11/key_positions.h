#pragma once
// The keyboard's keys by position (the XKB key names of the evdev keymap, "AC01" for the key
// that is A on a US layout) and the Windows virtual key of the same position, with its
// extended flag. Position, not symbol, so a chord means the same keys on every layout.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavio::platform::keyboard::x11 {

struct VirtualKey {
  std::uint16_t vk = 0;
  bool extended = false;
};

std::optional<VirtualKey> virtual_key_of_position(std::string_view xkb_name);

}  // namespace tavio::platform::keyboard::x11
