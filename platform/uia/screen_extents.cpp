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

std::optional<Point> toplevel_content_origin(WindowSystem& windows,
                                             const ReportedExtents::Toplevel& toplevel) {
  auto origin = windows.process_window_origin(toplevel.process_id, toplevel.title, toplevel.frame);
  if (!origin) return std::nullopt;
  return *origin;
}

Query<std::optional<WindowAtPoint>> WindowSystem::window_at(Point) {
  return std::unexpected(std::string(name()) + " cannot tell which window is at a point");
}

Query<Rect> WindowSystem::content_bounds(WindowHandle window) {
  auto frame = frame_bounds(window);
  if (!frame) return std::unexpected(frame.error());
  auto origin = content_origin(window);
  if (!origin) return std::unexpected(origin.error());
  return rect_of_extent(origin->x, origin->y, frame->right - frame->left,
                        frame->bottom - frame->top);
}

Query<std::optional<Point>> WindowSystem::process_window_origin(std::uint32_t process_id,
                                                                const std::string& title,
                                                                const ReportedFrame& frame) {
  auto listed = list_windows();
  if (!listed) return std::unexpected(listed.error());
  auto active = active_window();
  const auto chosen = process_window(
      *listed, process_id, title, frame,
      [this](WindowHandle window) -> std::optional<std::uint32_t> {
        auto pid = this->process_id(window);
        if (!pid) return std::nullopt;
        return *pid;
      },
      [this](WindowHandle window) -> std::optional<std::string> {
        auto name = this->title(window);
        if (!name) return std::nullopt;
        return std::move(*name);
      },
      [&](WindowHandle window) -> std::optional<WindowPlace> {
        auto frame_place = frame_bounds(window);
        auto content = content_bounds(window);
        if (!frame_place || !content) return std::nullopt;
        return WindowPlace{*frame_place, *content, active && *active == window};
      });
  if (!chosen) return std::optional<Point>();
  auto origin = content_origin(*chosen);
  if (!origin) return std::unexpected(origin.error());
  return std::optional<Point>(*origin);
}

}  // namespace tavio::platform::uia
