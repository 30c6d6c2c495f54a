/*
 * Reads GDK's monitor geometry and converts it to physical pixels; the display-wide, primary and
 * per-window lookups all go through the same conversion.
 */
#include "shell/gtk/monitors.h"

namespace tavio::shell::gtk {
namespace {

// Origins stay signed because a monitor may lie left of or above the origin. At scale 2, a
// 1280x720 monitor at (1280, 0) becomes 2560x1440 at (2560, 0).
PhysicalRect scaled(const GdkRectangle& r, int scale) {
  return PhysicalRect{
      {r.x * scale, r.y * scale},
      {static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)}};
}

}  // namespace

Monitor describe_monitor(GdkMonitor* monitor) {
  int scale = gdk_monitor_get_scale_factor(monitor);
  // A factor below 1 would multiply every coordinate and size down to zero or negative.
  if (scale < 1) scale = 1;
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  Monitor m;
  // GDK may return null for the model; the name then keeps its default.
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  PhysicalRect whole = scaled(geometry, scale);
  m.position = whole.position;
  m.size = whole.size;
  m.work_area = scaled(work, scale);
  m.scale_factor = scale;
  return m;
}

std::vector<Monitor> all_monitors(GdkDisplay* display) {
  std::vector<Monitor> out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(describe_monitor(m));
  }
  return out;
}

std::optional<Monitor> primary_monitor(GdkDisplay* display) {
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m) return std::nullopt;
  return describe_monitor(m);
}

std::optional<Monitor> monitor_of(GdkWindow* window) {
  if (!window) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
  if (!m) return std::nullopt;
  return describe_monitor(m);
}

}  // namespace tavio::shell::gtk
