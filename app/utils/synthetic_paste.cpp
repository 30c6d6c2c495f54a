#include "app/utils/synthetic_paste.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tavio::app {
namespace {

// Control with `key`, pressed and let go; `name` for the error ("Ctrl+V").
std::expected<void, std::string> send_control_chord(KeySym key, const char* name) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(std::string("Cannot open the X display"));
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return std::unexpected(std::string("The X server has no XTest extension"));
  }
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode v = XKeysymToKeycode(display, key);
  if (control == 0 || v == 0) {
    XCloseDisplay(display);
    return std::unexpected(std::string("No key codes for ") + name + " in the current keyboard map");
  }
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  XTestFakeKeyEvent(display, v, True, CurrentTime);
  XTestFakeKeyEvent(display, v, False, CurrentTime);
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return {};
}

}  // namespace

std::expected<void, std::string> send_xtest_paste_chord() { return send_control_chord(XK_v, "Ctrl+V"); }

std::expected<void, std::string> send_xtest_undo_chord() { return send_control_chord(XK_z, "Ctrl+Z"); }

}  // namespace tavio::app
