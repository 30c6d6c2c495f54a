#pragma once
// The window commands that change a window, named once: the window area's manifest offers them
// and the capabilities grant them, so the two cannot drift apart.

#include <string_view>
#include <vector>

namespace tavio::app::context {

// Show, hide, focus, move, resize and keep on top: what a small tool window needs of itself.
// "show", "hide", "set_focus", "set_position", "set_size", "set_always_on_top".
const std::vector<std::string_view>& window_placement_commands();

// The placement commands followed by every other change a page may make to its window, from
// "center" to "start_dragging" (33 in all).
const std::vector<std::string_view>& window_change_commands();

}  // namespace tavio::app::context
