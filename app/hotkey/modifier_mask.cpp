#include "app/hotkey/modifier_mask.h"

namespace tavio::app::hotkey {

std::optional<ModifierMask> modifier_bit(std::uint16_t vk, bool extended) {
  switch (vk) {
    case 0xA2: return 0x01;
    case 0xA3: return 0x02;
    case 0xA0: return 0x04;
    case 0xA1: return 0x08;
    case 0xA4: return 0x10;
    case 0xA5: return 0x20;
    case 0x5B: return 0x40;
    case 0x5C: return 0x80;
    case 0x11: return extended ? 0x02 : 0x01;
    case 0x10: return extended ? 0x08 : 0x04;
    case 0x12: return extended ? 0x20 : 0x10;
    default: return std::nullopt;
  }
}

std::uint16_t specific_vk(std::uint16_t vk, bool extended) {
  const std::uint16_t ext = extended ? 1 : 0;
  switch (vk) {
    case 0x10: return static_cast<std::uint16_t>(0xA0 + ext);
    case 0x11: return static_cast<std::uint16_t>(0xA2 + ext);
    case 0x12: return static_cast<std::uint16_t>(0xA4 + ext);
    default: return vk;
  }
}

bool is_modifier_vk(std::uint16_t vk) {
  return vk == 0x10 || vk == 0x11 || vk == 0x12 || vk == 0x5B || vk == 0x5C ||
         (vk >= 0xA0 && vk <= 0xA5);
}

}  // namespace tavio::app::hotkey
