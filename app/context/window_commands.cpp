#include "app/context/window_commands.h"

namespace tavio::app::context {

const std::vector<std::string_view>& window_placement_commands() {
  static const std::vector<std::string_view> commands = {
      "show", "hide", "set_focus", "set_position", "set_size", "set_always_on_top"};
  return commands;
}

const std::vector<std::string_view>& window_change_commands() {
  static const std::vector<std::string_view> commands = [] {
    std::vector<std::string_view> out = window_placement_commands();
    out.insert(out.end(), {"center",
                           "close",
                           "create",
                           "maximize",
                           "minimize",
                           "unmaximize",
                           "unminimize",
                           "toggle_maximize",
                           "request_user_attention",
                           "set_closable",
                           "set_content_protected",
                           "set_cursor_grab",
                           "set_cursor_icon",
                           "set_cursor_position",
                           "set_cursor_visible",
                           "set_decorations",
                           "set_fullscreen",
                           "set_icon",
                           "set_ignore_cursor_events",
                           "set_max_size",
                           "set_min_size",
                           "set_maximizable",
                           "set_minimizable",
                           "set_resizable",
                           "set_skip_taskbar",
                           "set_title",
                           "start_dragging"});
    return out;
  }();
  return commands;
}

}  // namespace tavio::app::context
