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
    // Its own extents (window-relative) and state: which of same-titled windows it is.
    ReportedFrame frame;
    // Names the top-level object as AccessibleObject::identity does.
    const void* identity = nullptr;
  };
  std::optional<Toplevel> same_in_window;
};

// The rectangle in screen pixels: `reported.screen`, moved to `content_origin` where the
// toolkit answered window-relative extents.
Rect to_screen(const ReportedExtents& reported, std::optional<Point> content_origin);

// Where the content of the top-level window starts on the screen: the process's window with
// its title (of several, the one its frame agrees with), or the process's only window; none
// when the window system cannot tell which window it is.
std::optional<Point> toplevel_content_origin(WindowSystem& windows,
                                             const ReportedExtents::Toplevel& toplevel);

// Which of `windows` (as the window system lists them) is the process's top-level titled
// `title`: its one window with that title; of several, the one `frame` agrees with
// (`place_of(window)` reads one window's place, none when it cannot); else the process's only
// window; none when neither tells. `process_of(window)` and `title_of(window)` read one window,
// and answer none (or anything unequal) for one they cannot read.
template <class ProcessOf, class TitleOf, class PlaceOf>
std::optional<WindowHandle> process_window(const std::vector<WindowHandle>& windows,
                                           std::uint32_t process_id, const std::string& title,
                                           const ReportedFrame& frame, ProcessOf process_of,
                                           TitleOf title_of, PlaceOf place_of) {
  std::optional<WindowHandle> only;
  int of_process = 0;
  std::vector<WindowHandle> titled;
  for (WindowHandle window : windows) {
    if (process_of(window) != process_id) continue;
    ++of_process;
    only = window;
    if (title_of(window) == title) titled.push_back(window);
  }
  if (titled.size() == 1) return titled.front();
  if (titled.size() > 1) {
    std::vector<WindowPlace> places;
    std::vector<WindowHandle> placed;
    for (WindowHandle window : titled) {
      if (auto place = place_of(window)) {
        places.push_back(*place);
        placed.push_back(window);
      }
    }
    if (auto chosen = window_of_frame(frame, places)) return placed[*chosen];
    return std::nullopt;
  }
  if (of_process != 1) return std::nullopt;
  return only;
}

}  // namespace tavio::platform::uia
