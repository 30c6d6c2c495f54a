#pragma once
// Element rectangles in screen pixels whatever the toolkit. Some toolkits (GTK 4 on X11) do not
// know where their windows are and answer screen extents that equal their window extents, both
// relative to the top-level window. Such a rectangle is moved by the top-level's place on the
// screen as the window system knows it, unless the top-level's own extents already put it
// there (a toolkit that answers screen extents for either question).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Which of `windows` (as the window system lists them) is the process's top-level titled
// `title`: the first of its windows with that title, else its only window; none when neither
// tells. `process_of(window)` and `title_of(window)` read one window, and answer none (or
// anything unequal) for one they cannot read.
template <class ProcessOf, class TitleOf>
std::optional<WindowHandle> process_window(const std::vector<WindowHandle>& windows,
                                           std::uint32_t process_id, const std::string& title,
                                           ProcessOf process_of, TitleOf title_of) {
  std::optional<WindowHandle> only;
  int of_process = 0;
  for (WindowHandle window : windows) {
    if (process_of(window) != process_id) continue;
    ++of_process;
    only = window;
    if (title_of(window) == title) return window;
  }
  if (of_process != 1) return std::nullopt;
  return only;
}

}  // namespace tavio::platform::uia
