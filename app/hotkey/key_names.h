#pragma once
// The dictation chord: modifier and key names from the settings page (key `code` names such as
// "ControlRight", "KeyD", "F9") resolved to a HotkeyCombo, the chord published for lock-free
// reading on every key event, and the reverse mapping from a virtual key to its name.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hotkey/modifier_mask.h"

namespace tavio::app::hotkey {

struct HotkeyCombo {
  std::optional<std::uint16_t> key;
  ModifierMask modifiers = 0x02;
  friend bool operator==(const HotkeyCombo&, const HotkeyCombo&) = default;
};

// Right Ctrl alone.
inline constexpr HotkeyCombo kDefaultCombo{std::nullopt, 0x02};

// Any name that cannot be used gives the default chord, with a warning naming it.
HotkeyCombo resolve_combo(const std::vector<std::string>& modifiers,
                          const std::optional<std::string>& key);

std::optional<std::string> vk_to_key_name(std::uint16_t vk, bool extended);

// ACTIVE_HOTKEY_COMBO. Readers hold the record they loaded for as long as they use it; a new
// chord replaces the whole record and never waits for them.
class ActiveHotkeyCombo {
 public:
  ActiveHotkeyCombo() : combo_(std::make_shared<const HotkeyCombo>(kDefaultCombo)) {}
  std::shared_ptr<const HotkeyCombo> load() const { return combo_.load(); }
  void set(const std::vector<std::string>& modifiers, const std::optional<std::string>& key) {
    combo_.store(std::make_shared<const HotkeyCombo>(resolve_combo(modifiers, key)));
  }

 private:
  std::atomic<std::shared_ptr<const HotkeyCombo>> combo_;
};

}  // namespace tavio::app::hotkey
