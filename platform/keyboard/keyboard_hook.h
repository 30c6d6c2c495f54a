#pragma once
// A global keyboard hook: every key event of the user's desktop, whichever window has the
// focus, is handed to a procedure that answers pass or swallow. Usable on its own by anything
// that needs a system-wide chord: install a hook, pump it on one thread, and match the chord in
// the procedure.
//
//   auto hook = platform->install_hook();           // on the pumping thread
//   hook->set_grab_plan({.keys = {0x44}});         // keys the procedure may swallow
//   while (running) hook->pump(1s, stop.get(), proc);
//
// The procedure runs on the pumping thread, one event at a time, and must return quickly.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/keyboard/key_event.h"
#include "platform/keyboard/stop_event.h"

namespace tavio::platform::keyboard {

using HookProc = std::function<Verdict(const KeyEvent&)>;

enum class PumpResult : std::uint8_t { handled, timed_out, stop_signalled, removed };

class KeyboardHook {
 public:
  virtual ~KeyboardHook() = default;

  // Waits up to `timeout` for input or the stop event and hands what arrived to `proc`.
  // Returns at once once the hook was removed.
  virtual PumpResult pump(std::chrono::milliseconds timeout, const StopEvent* stop,
                          const HookProc& proc) = 0;
  // From any thread.
  virtual void set_grab_plan(GrabPlan plan) = 0;
  // From any thread: no event reaches the procedure any more and nothing is held back.
  virtual void remove() = 0;
  virtual bool removed() const = 0;
};

class KeyboardPlatform {
 public:
  virtual ~KeyboardPlatform() = default;
  virtual std::expected<std::shared_ptr<KeyboardHook>, std::string> install_hook() = 0;
  // A press and a release of the marker's own key, from any thread.
  virtual void inject_marker(KeyMarker marker) = 0;
  // Whether the key is down on the keyboard right now, from any thread.
  virtual bool physically_down(std::uint16_t vk) = 0;
};

// The simulated keyboard with TAVIO_PLATFORM=sim, else the X display's.
std::shared_ptr<KeyboardPlatform> make_keyboard_platform();

}  // namespace tavio::platform::keyboard
