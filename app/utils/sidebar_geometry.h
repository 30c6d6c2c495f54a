#pragma once
// The collapsed main window: a sidebar docked at the right edge of its monitor, in logical
// pixels of that monitor.

#include "shell/geometry.h"

namespace tavio::app {

struct SidebarGeometry {
  double width = 0;  // 25 % of the monitor, held between 300 and 500
  shell::LogicalSize min_size;
  shell::LogicalSize size;          // full work-area height
  shell::LogicalPosition position;  // touching the monitor's right and top edges
};

SidebarGeometry sidebar_geometry(const shell::Monitor& monitor);

}  // namespace tavio::app
