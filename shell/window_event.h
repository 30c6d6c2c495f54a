#pragma once
// Events a window reports. Backends produce them on the main thread; the core hands them to
// window handlers and plugin hooks.

#include <atomic>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/geometry.h"

namespace tavio::shell {

namespace window_events {

struct Resized {
  PhysicalSize inner_size;
};
struct Moved {
  PhysicalPosition outer_position;
};
// The user (or the program) asked to close the window. Unless a handler calls prevent(), the
// core destroys the window after every handler has seen the event.
struct CloseRequested {
  std::shared_ptr<std::atomic<bool>> prevented = std::make_shared<std::atomic<bool>>(false);
  void prevent() const { prevented->store(true); }
  bool is_prevented() const { return prevented->load(); }
};
struct Destroyed {};
struct Focused {
  bool focused = false;
};
struct ScaleFactorChanged {
  double scale_factor = 1.0;
  PhysicalSize new_inner_size;
};
struct DragDrop {
  enum class Phase { enter, over, drop, leave };
  Phase phase = Phase::drop;
  std::vector<std::string> paths;  // enter and drop
  PhysicalPosition position;
};
struct ThemeChanged {
  bool dark = false;
};

}  // namespace window_events

using WindowEvent = std::variant<window_events::Resized, window_events::Moved,
                                 window_events::CloseRequested, window_events::Destroyed,
                                 window_events::Focused, window_events::ScaleFactorChanged,
                                 window_events::DragDrop, window_events::ThemeChanged>;

// "resized", "moved", "close-requested", ... (used in logs and the page-facing event names).
std::string_view window_event_name(const WindowEvent& event);

// A page finished (or started) loading in a window's web view.
struct PageLoad {
  enum class Phase { started, finished };
  Phase phase = Phase::finished;
  std::string url;
};

}  // namespace tavio::shell
