#pragma once
// ModifierMask: the eight modifier keys as bits, Left Ctrl 0x01 up to Right Windows 0x80.

#include <cstdint>
#include <optional>

namespace tavio::app::hotkey {

using ModifierMask = std::uint16_t;

// The Alt and Windows bits: a chord with one of them needs its press kept from the desktop.
inline constexpr ModifierMask kAltOrWindows = 0xF0;

// The modifier bit of a key event: the eight specific keys, and the three generic ones by the
// extended flag; none for any other key.
std::optional<ModifierMask> modifier_bit(std::uint16_t vk, bool extended);

// The specific key a generic modifier stands for (0x10 Shift gives 0xA0 or 0xA1, 0x11 Ctrl
// 0xA2 or 0xA3, 0x12 Alt 0xA4 or 0xA5); other keys are themselves.
std::uint16_t specific_vk(std::uint16_t vk, bool extended);

// The modifier keys the settings page flags as modifiers: the generic and specific Shift,
// Ctrl and Alt keys and both Windows keys.
bool is_modifier_vk(std::uint16_t vk);

}  // namespace tavio::app::hotkey
