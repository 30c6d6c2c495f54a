#pragma once
// The top-level windows of other applications: which there are, whose they are, where they
// are, bringing one to the front, and whether their process runs with more rights than ours.
// Every query stands alone and may fail on its own: windows come and go while they are read.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uia/geometry.h"
#include "platform/uia/window_match.h"

namespace tavio::platform::uia {

using WindowHandle = std::uint64_t;

template <typename T>
using Query = std::expected<T, std::string>;

// How a process's rights compare; `access_denied` when the process cannot even be examined.
enum class Elevation : std::uint8_t { not_elevated, elevated, undetermined, access_denied };

// A top-level window as it shows at one point of the screen: the client window (or, for one
// the window manager does not manage, such as a menu, the window itself).
struct WindowAtPoint {
  WindowHandle handle = 0;
  std::optional<std::uint32_t> process_id;  // none where the window does not say
  std::string title;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The application windows a user would switch between, topmost first. This program's own
  // windows, hidden ones and helper windows are left out.
  virtual Query<std::vector<WindowHandle>> list_windows() = 0;
  virtual Query<std::uint32_t> process_id(WindowHandle window) = 0;
  virtual Query<std::string> title(WindowHandle window) = 0;
  // The name a user knows the application by.
  virtual Query<std::string> application_name(std::uint32_t process_id) = 0;
  virtual Query<Rect> frame_bounds(WindowHandle window) = 0;
  // Where the window's own content starts on the screen (inside the window manager's frame).
  virtual Query<Point> content_origin(WindowHandle window) = 0;
  // The window's own content on the screen: from content_origin, as large as the content. The
  // default takes the frame's size.
  virtual Query<Rect> content_bounds(WindowHandle window);
  // Where the content of the process's top-level window titled `title` starts on the screen:
  // the window with that title (of several, the one `frame` agrees with: window_of_frame), or
  // the process's only window; none when which window it is cannot be told. The default asks
  // window by window; a system that can answers in one go.
  virtual Query<std::optional<Point>> process_window_origin(std::uint32_t process_id,
                                                            const std::string& title,
                                                            const ReportedFrame& frame);
  virtual Query<bool> is_minimized(WindowHandle window) = 0;
  virtual Query<void> focus(WindowHandle window) = 0;
  // The window that has the foreground now (any process's, ours included), or none.
  virtual Query<std::optional<WindowHandle>> active_window() = 0;
  // Where the display server sends keys now (a window of the foreground, or none); it changes
  // as the focus moves, before the foreground is announced. The default: active_window.
  virtual Query<std::optional<WindowHandle>> key_focus() { return active_window(); }

  // The top-level window that takes a click at `point` now, whatever its kind (a menu, a
  // notification, an always-on-top window, one of this program's), or none where the desktop
  // itself does. The default cannot tell and fails.
  virtual Query<std::optional<WindowAtPoint>> window_at(Point point);

  virtual Elevation own_elevation() = 0;
  virtual Elevation process_elevation(std::uint32_t process_id) = 0;

  // The same queries for one search, sharing what each would open on its own (a connection to
  // the display server): opened at the first query, let go with the returned object, so nothing
  // read is kept from one search to the next. None where queries share nothing.
  virtual std::shared_ptr<WindowSystem> for_one_search() { return nullptr; }

  // Short lower-case name of the facility, for error texts.
  virtual std::string_view name() const = 0;
};

}  // namespace tavio::platform::uia
