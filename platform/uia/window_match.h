#pragma once
// Which accessible top-level window an X window is, where one application has several with the
// same title: told apart by what both sides report of the window's place and size, and by
// which of them is active. Nothing is focused or moved to tell them apart.

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/uia/geometry.h"

namespace tavio::platform::uia {

// An accessible top-level window as its application reports it.
struct ReportedFrame {
  Rect screen;
  // The toolkit answers extents relative to the window itself (GTK 4 on X11): only the size
  // tells anything.
  bool window_relative = false;
  bool active = false;
};

// A top-level X window as the window system reports it.
struct WindowPlace {
  Rect frame;    // with the window manager's decorations
  Rect content;  // the client's own content
  bool active = false;
};

// Whether the frame's extents are the window's, with or without the decorations.
bool frame_agrees(const ReportedFrame& frame, const WindowPlace& window);

// The one of `frames` that is `window`: those whose extents agree (all of them when none
// does: the extents then tell nothing), narrowed to the active ones where the window is the
// active one and to the others where it is not; none when more than one is left.
std::optional<std::size_t> frame_of_window(const std::vector<ReportedFrame>& frames,
                                           const WindowPlace& window);

// The other way round: the one of `windows` that `frame` is, or none when not exactly one.
std::optional<std::size_t> window_of_frame(const ReportedFrame& frame,
                                           const std::vector<WindowPlace>& windows);

}  // namespace tavio::platform::uia
