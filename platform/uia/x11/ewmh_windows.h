#pragma once
// Top-level windows as the window manager publishes them (EWMH): the client list topmost
// first, _NET_WM_PID for the owning process, WM_CLASS, _NET_WM_NAME, the frame from the
// window's place plus _NET_FRAME_EXTENTS (the content's place without them), activation through
// _NET_ACTIVE_WINDOW.
//
// Elevation has no X11 meaning. What stands in for it: a window of a process of another user
// cannot be driven (access denied), one of our own user's can (not elevated), and this
// program never counts as elevated.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/uia/window_system.h"

namespace tavio::platform::uia::x11 {

class Connection;

// `origin` moved inside the border that a window's _GTK_FRAME_EXTENTS declares (its left and
// top items), computed wide: any client sets any value there.
Point inside_frame_extents(Point origin, unsigned long left, unsigned long top);

// Each query opens its own connection, except those of one search (for_one_search), which
// share one.
class EwmhWindows final : public WindowSystem {
 public:
  EwmhWindows();
  ~EwmhWindows() override;

  Query<std::vector<WindowHandle>> list_windows() override;
  Query<std::uint32_t> process_id(WindowHandle window) override;
  Query<std::string> title(WindowHandle window) override;
  Query<std::string> application_name(std::uint32_t process_id) override;
  Query<Rect> frame_bounds(WindowHandle window) override;
  // The X window's place, plus the invisible border a toolkit that draws its own frame
  // declares (_GTK_FRAME_EXTENTS).
  Query<Point> content_origin(WindowHandle window) override;
  // The X window inside the border of _GTK_FRAME_EXTENTS.
  Query<Rect> content_bounds(WindowHandle window) override;
  Query<std::optional<Point>> process_window_origin(std::uint32_t process_id,
                                                    const std::string& title,
                                                    const ReportedFrame& frame) override;
  Query<bool> is_minimized(WindowHandle window) override;
  // Succeeds only once the window manager reports the window as the active one.
  Query<void> focus(WindowHandle window) override;
  Query<std::optional<WindowHandle>> active_window() override;
  // The topmost child of the root whose input region holds the point, and the client window
  // inside it.
  Query<std::optional<WindowAtPoint>> window_at(Point point) override;
  // The X input focus.
  Query<std::optional<WindowHandle>> key_focus() override;
  Elevation own_elevation() override;
  Elevation process_elevation(std::uint32_t process_id) override;
  // The connection is opened at the first query and closed with the last copy of the returned
  // object. Only the thread that opened it shares it (Xlib reports a connection's errors to the
  // thread waiting on it); a query from another thread opens its own.
  std::shared_ptr<WindowSystem> for_one_search() override;
  std::string_view name() const override { return "x11"; }

 private:
  class SharedConnection;
  explicit EwmhWindows(std::shared_ptr<SharedConnection> shared);
  // The search's connection where there is one for this thread, else `own`, opened now.
  std::expected<Connection*, std::string> connection(std::optional<Connection>& own);
  // `read(Connection&)` on that connection; the opening's error when there is none.
  template <class Read>
  auto on_connection(Read read);

  std::shared_ptr<SharedConnection> shared_;
};

}  // namespace tavio::platform::uia::x11
