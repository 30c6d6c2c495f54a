#include "app/utils/synthetic_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <thread>

namespace tavio::app {
namespace {

KeySym keysym_of(SyntheticKey key) {
  switch (key) {
    case SyntheticKey::left_win:
      return XK_Super_L;
    case SyntheticKey::z:
      return XK_z;
    case SyntheticKey::alt:
      return XK_Alt_L;
  }
  return NoSymbol;
}

class XTestKeyboard final : public SyntheticKeyboard {
 public:
  void key(SyntheticKey key, bool down) override {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const KeyCode code = XKeysymToKeycode(display, keysym_of(key));
    if (code != 0) XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
  }
  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::unique_ptr<SyntheticKeyboard> make_xtest_keyboard() {
  return std::make_unique<XTestKeyboard>();
}

void send_snap_layout_shortcut(SyntheticKeyboard& keyboard) {
  keyboard.key(SyntheticKey::left_win, true);
  keyboard.key(SyntheticKey::z, true);
  keyboard.key(SyntheticKey::z, false);
  keyboard.key(SyntheticKey::left_win, false);
  keyboard.pause(std::chrono::milliseconds(50));
  keyboard.key(SyntheticKey::alt, true);
  keyboard.key(SyntheticKey::alt, false);
}

}  // namespace tavio::app
