#pragma once
// The definition a window is created from. The application context lists these; the shell
// creates them in list order when the loop starts. Sizes are logical pixels.

#include <optional>
#include <string>

#include "shell/geometry.h"

namespace tavio::shell {

inline constexpr std::string_view kDefaultWindowTitle = "Tavio";

struct WindowConfig {
  std::string label;
  // Path of the page in the application's own origin ("index.html", "/overlay").
  std::string url = "index.html";
  std::string title{kDefaultWindowTitle};
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  std::optional<LogicalPosition> position;  // none: the window manager places it
  bool center = false;
  bool create = true;  // created when the loop starts
  bool visible = true;
  bool focus = true;  // takes the focus when created
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool shadow = true;
  // When set the shell takes files dragged onto the window (DragDrop events); when not, the
  // page's own drag-and-drop handling gets them.
  bool drag_drop_enabled = true;
  bool use_https_scheme = false;
  bool devtools = false;
};

}  // namespace tavio::shell
