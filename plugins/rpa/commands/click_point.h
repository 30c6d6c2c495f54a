#pragma once
// Where a click meant for an element lands on that element's own window: a synthetic click goes
// to whatever window is on top at its point (a call window, a notification, an always-on-top
// window over the document), so the point is checked first and, where another application's
// window covers it, another point of the element is tried.

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/uia/window_system.h"
#include "plugins/rpa/error.h"
#include "plugins/rpa/types/records.h"

namespace tavio::rpa {

// Whose windows the element is on: the window its search was limited to, and its process
// (whose other windows, its menus and pop-ups, are its own too). Either may be unknown.
struct ClickOwner {
  std::optional<std::uint64_t> window;
  std::optional<std::uint32_t> process_id;
};

using WindowAtPoint =
    std::function<platform::uia::Query<std::optional<platform::uia::WindowAtPoint>>(
        platform::uia::Point)>;

// What a click is checked against; without `window_at` it goes to the centre unchecked.
struct ClickAim {
  ClickOwner owner;
  WindowAtPoint window_at;
};

// The points tried, in order: the centre, then points spread over the rectangle, nearest the
// centre first. The rectangle must not be empty.
std::vector<CursorPosition> click_candidates(const BoundingRect& rect);

// The first candidate at which the top-level window is the owner's. Where the window system
// cannot tell at the centre, or nothing tells whose the element is, the centre, as before; a
// later point it cannot tell is passed over. Where another
// window covers every candidate: an InvalidArgument naming the window on top at the centre.
RpaResult<CursorPosition> point_on_own_window(const BoundingRect& rect, const ClickAim& aim);

}  // namespace tavio::rpa
