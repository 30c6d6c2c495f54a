#pragma once
// The X display's keyboard. Every key is observed through XInput2 raw events (which arrive
// whoever has the focus); the keys a hook may swallow are held by synchronous passive grabs
// and then consumed or replayed to the focused window by the procedure's verdict; recording a
// chord takes an active grab of the whole keyboard. The two marker keys are spare key codes
// (no symbol in the keymap) pressed through XTEST.

#include <memory>

#include "platform/keyboard/keyboard_hook.h"

namespace tavio::platform::keyboard::x11 {

// Fails when the display cannot be opened or lacks XInput 2.2 or XTEST.
std::expected<std::shared_ptr<KeyboardPlatform>, std::string> open_x11_keyboard();

}  // namespace tavio::platform::keyboard::x11
