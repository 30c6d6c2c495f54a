#include "platform/uia/screen_extents.h"

#include <vector>

namespace tavio::platform::uia {

Rect to_screen(const ReportedExtents& reported, std::optional<Point> content_origin) {
  const auto& toplevel = reported.same_in_window;
  if (!toplevel || !content_origin || toplevel->reported == *content_origin) {
    return reported.screen;
  }
  const Rect& r = reported.screen;
  return {r.left + content_origin->x, r.top + content_origin->y, r.right + content_origin->x,
          r.bottom + content_origin->y};
}

std::optional<Point> toplevel_content_origin(WindowSystem& windows, std::uint32_t process_id,
                                             const std::string& title) {
  auto listed = windows.list_windows();
  if (!listed) return std::nullopt;
  std::vector<WindowHandle> own;
  for (WindowHandle window : *listed) {
    auto pid = windows.process_id(window);
    if (pid && *pid == process_id) own.push_back(window);
  }
  std::optional<WindowHandle> chosen;
  for (WindowHandle window : own) {
    auto name = windows.title(window);
    if (name && *name == title) {
      chosen = window;
      break;
    }
  }
  if (!chosen && own.size() == 1) chosen = own.front();
  if (!chosen) return std::nullopt;
  auto origin = windows.content_origin(*chosen);
  if (!origin) return std::nullopt;
  return *origin;
}

}  // namespace tavio::platform::uia
