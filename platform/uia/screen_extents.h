#pragma once
// Element rectangles in screen pixels whatever the toolkit. Some toolkits (GTK 4 on X11) do not
// know where their windows are and answer screen extents that equal their window extents, both
// relative to the top-level window. Such a rectangle is moved by the top-level's place on the
// screen as the window system knows it, unless the top-level's own extents already put it
// there (a toolkit that answers screen extents for either question).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/uia/geometry.h"
#include "platform/uia/window_system.h"

namespace tavio::platform::uia {

struct ReportedExtents {
  Rect screen;  // as the application answered for screen coordinates
  // Set when the application answered the same place for window coordinates: the top-level
  // window the object belongs to, as its application names it.
  struct Toplevel {
    std::uint32_t process_id = 0;
    std::string title;
    Point reported;  // the top-level's own answer for screen coordinates
  };
  std::optional<Toplevel> same_in_window;
};

// The rectangle in screen pixels: `reported.screen`, moved to `content_origin` where the
// toolkit answered window-relative extents.
Rect to_screen(const ReportedExtents& reported, std::optional<Point> content_origin);

// Where the content of the process's top-level window titled `title` starts on the screen: the
// window with that title, or the process's only window; none when the window system cannot
// tell which window it is.
std::optional<Point> toplevel_content_origin(WindowSystem& windows, std::uint32_t process_id,
                                             const std::string& title);

}  // namespace tavio::platform::uia
