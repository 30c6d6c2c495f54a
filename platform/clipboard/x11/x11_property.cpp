#include "platform/clipboard/x11/x11_property.h"

namespace tavio::platform::clipboard::x11 {

std::optional<Property> take_property(Display* d, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, property, 0, kMaxPropertyBytes / 4, True, AnyPropertyType,
                         &type, &format, &items, &after, &data) != Success) {
    return std::nullopt;
  }
  Property out;
  out.type = type;
  out.format = format == 0 ? 8 : format;
  if (data) {
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    out.bytes.assign(reinterpret_cast<const char*>(data), items * unit);
    XFree(data);
  }
  return out;
}

}  // namespace tavio::platform::clipboard::x11
