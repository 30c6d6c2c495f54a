#include "platform/uia/screen_extents.h"

#include <vector>

namespace tavio::platform::uia {

Rect to_screen(const ReportedExtents& reported, std::optional<Point> content_origin) {
  const auto& toplevel = reported.same_in_window;
  if (!toplevel || !content_origin || toplevel->reported == *content_origin) {
    return reported.screen;
  }
  return moved_by(reported.screen, *content_origin);
}

std::optional<Point> toplevel_content_origin(WindowSystem& windows, std::uint32_t process_id,
                                             const std::string& title) {
  auto origin = windows.process_window_origin(process_id, title);
  if (!origin) return std::nullopt;
  return *origin;
}

Query<std::optional<Point>> WindowSystem::process_window_origin(std::uint32_t process_id,
                                                                const std::string& title) {
  auto listed = list_windows();
  if (!listed) return std::unexpected(listed.error());
  const auto chosen = process_window(
      *listed, process_id, title,
      [this](WindowHandle window) -> std::optional<std::uint32_t> {
        auto pid = this->process_id(window);
        if (!pid) return std::nullopt;
        return *pid;
      },
      [this](WindowHandle window) -> std::optional<std::string> {
        auto name = this->title(window);
        if (!name) return std::nullopt;
        return std::move(*name);
      });
  if (!chosen) return std::optional<Point>();
  auto origin = content_origin(*chosen);
  if (!origin) return std::unexpected(origin.error());
  return std::optional<Point>(*origin);
}

}  // namespace tavio::platform::uia
