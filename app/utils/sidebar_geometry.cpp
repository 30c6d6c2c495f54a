#include "app/utils/sidebar_geometry.h"

#include <algorithm>

namespace tavio::app {

SidebarGeometry sidebar_geometry(const shell::Monitor& monitor) {
  const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  const double mon_x = monitor.position.x / scale;
  const double mon_y = monitor.position.y / scale;
  const double mon_w = monitor.size.width / scale;
  const double work_h = monitor.work_area.size.height / scale;
  SidebarGeometry g;
  g.width = std::clamp(mon_w * 0.25, 300.0, 500.0);
  g.min_size = {g.width, 500};
  g.size = {g.width, work_h};
  g.position = {mon_x + mon_w - g.width, mon_y};
  return g;
}

}  // namespace tavio::app
