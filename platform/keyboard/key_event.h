#pragma once
// One key event of the desktop as a hook sees it. Keys are named by Windows virtual-key codes
// (the hot key's vocabulary everywhere above this layer); the extended flag tells the right
// from the left of a doubled key and the navigation block from the keypad.

#include <cstdint>
#include <vector>

namespace tavio::platform::keyboard {

// Synthetic keys of our own, told apart from typed ones: a tap that breaks up a lone Alt or
// Super press, and the ping that proves the hook still sees input.
enum class KeyMarker : std::uint8_t { none, injected, health_ping };

struct KeyEvent {
  std::uint16_t vk = 0;
  bool extended = false;
  bool down = false;
  KeyMarker marker = KeyMarker::none;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class Verdict : std::uint8_t { pass, swallow };

// Which keys a hook may want to swallow. A backend that can only hold back what it asked for in
// advance (X11 grabs) uses it; the verdict on every event still decides.
struct GrabPlan {
  std::vector<std::uint16_t> keys;  // virtual keys, by their specific codes
  bool escape = false;
  bool everything = false;  // the whole keyboard, while a chord is being recorded
  friend bool operator==(const GrabPlan&, const GrabPlan&) = default;
};

}  // namespace tavio::platform::keyboard
