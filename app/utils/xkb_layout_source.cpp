/*
 * Finds the name of the active keyboard layout by joining two facts from the X server: the current
 * XKB group number and the layout list in a root window property. Each query opens its own display
 * connection and closes it on return, so nothing is cached and a changed layout list is seen by
 * the next call. Failures come back as text in the expected's error.
 */
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <vector>

#include "app/utils/keyboard_layout.h"

namespace tavio::app {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// The comma-separated layout list of _XKB_RULES_NAMES (rules, model, layouts, variants,
// options, each NUL-terminated).
std::vector<std::string> layouts_of(Display* display) {
  // With True, a name that no client has interned yields None instead of creating a new atom.
  Atom names = XInternAtom(display, "_XKB_RULES_NAMES", True);
  if (names == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so 1024 reads at most 4096 bytes.
  if (XGetWindowProperty(display, DefaultRootWindow(display), names, 0, 1024, False, XA_STRING,
                         &type, &format, &count, &after, &data) != Success ||
      !data)
    return {};
  std::vector<std::string> fields;
  std::string current;
  for (unsigned long i = 0; i < count; ++i) {
    // Empty fields are pushed too, because the layout list is found by position.
    // "evdev\0pc105\0us,de\0\0\0" gives five fields, with "us,de" at index 2.
    if (data[i] == 0) {
      fields.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) fields.push_back(current);
  XFree(data);
  std::vector<std::string> layouts;
  if (fields.size() < 3) return layouts;
  std::string item;
  // The added comma flushes the last item: "us,de," yields "us" and "de". Empty items are kept, so
  // an index still matches its group number.
  for (char c : fields[2] + ",") {
    if (c == ',') {
      layouts.push_back(item);
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  return layouts;
}

class XkbLayoutSource final : public KeyboardLayoutSource {
 public:
  std::expected<std::string, std::string> active_layout() override {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return std::unexpected(std::string("cannot open the X display"));
    XkbStateRec state{};
    if (XkbGetState(display.get(), XkbUseCoreKbd, &state) != Success)
      return std::unexpected(std::string("cannot read the keyboard state"));
    auto layouts = layouts_of(display.get());
    if (layouts.empty()) return std::unexpected(std::string("no keyboard layout is set"));
    // A group beyond the list falls back to the first layout: with two layouts, group 1 picks the
    // second and group 2 picks index 0.
    const std::size_t group = state.group < layouts.size() ? state.group : 0;
    return layouts[group];
  }
};

}  // namespace

std::unique_ptr<KeyboardLayoutSource> make_xkb_layout_source() {
  return std::make_unique<XkbLayoutSource>();
}

}  // namespace tavio::app
