#pragma once
// Monitors as GDK reports them, in the shell's physical units. GDK 3 gives geometry in
// logical pixels with an integer scale per monitor; physical = logical x scale.

#include <gdk/gdk.h>

#include <optional>
#include <vector>

#include "shell/geometry.h"

namespace tavio::shell::gtk {

Monitor describe_monitor(GdkMonitor* monitor);
std::vector<Monitor> all_monitors(GdkDisplay* display);
std::optional<Monitor> primary_monitor(GdkDisplay* display);
// The monitor showing most of `window`, or the nearest one (GDK's answer).
std::optional<Monitor> monitor_of(GdkWindow* window);

}  // namespace tavio::shell::gtk
