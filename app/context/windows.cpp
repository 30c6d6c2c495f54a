#include "app/context/windows.h"

namespace tavio::app::context {
namespace {

using shell::LogicalSize;
using shell::WindowConfig;

// What the three floating windows share: frameless, see-through, above the rest, not in the
// taskbar, hidden until their feature shows them, and not resizable by the user.
WindowConfig floating(std::string label, std::string url, LogicalSize size) {
  WindowConfig w;
  w.label = std::move(label);
  w.url = std::move(url);
  w.title = "";
  w.size = size;
  w.visible = false;
  w.focus = false;
  w.resizable = false;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.shadow = false;
  w.drag_drop_enabled = false;
  w.use_https_scheme = true;
  return w;
}

}  // namespace

std::vector<WindowConfig> window_definitions() {
  std::vector<WindowConfig> windows;
  // The widget shows while the user types elsewhere: it never takes the keyboard focus.
  WindowConfig widget = floating("dictation-widget", "/dictation-widget", {420, 120});
  widget.focusable = false;
  windows.push_back(std::move(widget));

  WindowConfig overlay = floating("overlay", "/overlay", {680, 248});
  overlay.title = std::string(shell::kDefaultWindowTitle);
  overlay.center = true;
  overlay.focus = true;
  // Only the overlay lets the shell take files dropped on it.
  overlay.drag_drop_enabled = true;
  windows.push_back(std::move(overlay));

  windows.push_back(floating("recording-toolbar", "/recording-toolbar", {320, 60}));

  // The main window draws its own title bar and buttons (the window commands drive them);
  // files dropped on it go to the page's own drag-and-drop handling.
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "";
  main.size = {800, 600};
  main.min_size = LogicalSize{500, 500};
  main.decorations = false;
  main.drag_drop_enabled = false;
  main.use_https_scheme = true;
  windows.push_back(std::move(main));
  return windows;
}

}  // namespace tavio::app::context
