#pragma once
// The keyboard hook's procedure: for every key event of the desktop it tracks the held
// modifiers, reports the chord's edges, Escape and captured keys to the worker, and decides
// whether the event is swallowed. It never blocks and takes no lock: atomics, queue posts and
// the suppression tap only.

#include "app/hotkey/hook_state.h"
#include "app/hotkey/key_names.h"
#include "platform/keyboard/key_event.h"

namespace tavio::app::hotkey {

// What the procedure asks of the desktop.
class HookEnvironment {
 public:
  virtual ~HookEnvironment() = default;
  // Ctrl, Alt, Shift or a Windows key is down on the keyboard right now.
  virtual bool modifier_physically_held() = 0;
  virtual bool widget_visible() = 0;
  // The marked tap of a key nobody uses, so releasing Alt or Windows opens no menu.
  virtual void inject_suppression_key() = 0;
};

platform::keyboard::Verdict low_level_keyboard_proc(HookState& hook, ListenerState& listener,
                                                    const ActiveHotkeyCombo& combo,
                                                    HookEnvironment& env,
                                                    const platform::keyboard::KeyEvent& event);

}  // namespace tavio::app::hotkey
