#pragma once
// A window property read and deleted in one request, as the selection protocols use them
// (deleting it is what asks an INCR owner for its next chunk).

#include <X11/Xlib.h>

#include <cstddef>
#include <optional>
#include <string>

namespace tavio::platform::clipboard::x11 {

// No property larger than this is read in one piece.
constexpr std::size_t kMaxPropertyBytes = 256u << 20;

struct Property {
  Atom type = None;
  int format = 8;
  std::string bytes;  // format 32 comes as longs, as Xlib hands them out
};

std::optional<Property> take_property(Display* d, Window window, Atom property);

}  // namespace tavio::platform::clipboard::x11
