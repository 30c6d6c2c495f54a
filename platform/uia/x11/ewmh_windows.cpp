/*
 * Answers window queries from an X server through the properties that window managers and clients
 * publish. Each public query that needs the display passes a reader to on_connection(), which
 * supplies either a connection opened for that call or the one shared by a search. The readers in
 * the unnamed namespace do the X calls; a window may close between any two of them, so X errors
 * are collected with sync_error() and either returned or dropped where the window can simply be
 * skipped. Application names and process rights come from /proc instead and need no display.
 */
#include "platform/uia/x11/ewmh_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/uia/screen_extents.h"
#include "platform/uia/x11/x11_connection.h"

namespace tavio::platform::uia::x11 {
namespace {

// focus() waits at most about this long for the window manager, reading the active window every 20
// ms, which makes some 50 reads before it gives up.
constexpr auto kActivationWait = std::chrono::milliseconds(1000);
constexpr auto kActivationPoll = std::chrono::milliseconds(20);

// A property of 32-bit items (CARDINAL, WINDOW, ATOM); none when the window lacks it.
std::optional<std::vector<unsigned long>> longs(Connection& x, Window window, const char* name,
                                                Atom type) {
  // Xlib hands over 32-bit items as an array of unsigned long, whatever the width of that type, so
  // the data must be read as such and not as 32-bit integers. At most 65536 items are fetched. A
  // property that exists but holds nothing gives an empty vector, not none, so callers test for
  // both before using front().
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(x.display(), window, x.atom(name), 0, 65536, False, type,
                                        &actual, &format, &count, &after, &data);
  // The call also succeeds when the property is missing or has another type, so the type and
  // format decide. A buffer may have been allocated even then and has to be freed on this path
  // too.
  if (status != Success || actual != type || format != 32 || data == nullptr) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  std::vector<unsigned long> out(items, items + count);
  XFree(data);
  return out;
}

std::optional<std::string> utf8_property(Connection& x, Window window, const char* name) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom utf8 = x.atom("UTF8_STRING");
  const int status = XGetWindowProperty(x.display(), window, x.atom(name), 0, 65536, False, utf8,
                                        &actual, &format, &count, &after, &data);
  if (status != Success || actual != utf8 || format != 8 || data == nullptr) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  // Built from the returned count and not from a terminating zero, so the length is the property's
  // own.
  std::string out(reinterpret_cast<const char*>(data), count);
  XFree(data);
  return out;
}

bool has_atom(const std::optional<std::vector<unsigned long>>& list, Atom atom) {
  return list && std::ranges::find(*list, atom) != list->end();
}

Window as_window(WindowHandle handle) { return static_cast<Window>(handle); }

// Two conventions are asked: the hidden state in _NET_WM_STATE, then the older WM_STATE, whose
// first item is the state. If neither can be read the answer is false, also for a window that is
// gone, so a caller that needs to tell these apart must check sync_error() afterwards.
bool iconic(Connection& x, Window window) {
  if (has_atom(longs(x, window, "_NET_WM_STATE", XA_ATOM), x.atom("_NET_WM_STATE_HIDDEN"))) {
    return true;
  }
  auto state = longs(x, window, "WM_STATE", x.atom("WM_STATE"));
  return state && !state->empty() && state->front() == IconicState;
}

// None means the window has no class hint, an empty string that its class is blank. Both strings
// in the hint are allocated by Xlib and are freed here after the copy.
std::optional<std::string> class_name(Connection& x, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(x.display(), window, &hint)) return std::nullopt;
  std::string out = hint.res_class ? hint.res_class : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

// A _NET_WM_NAME that is present wins even when it is empty; WM_NAME is read only when the first
// is missing. A window with neither has an empty title, which is not an error.
std::string read_title(Connection& x, Window window) {
  if (auto name = utf8_property(x, window, "_NET_WM_NAME")) return *name;
  char* name = nullptr;
  if (XFetchName(x.display(), window, &name) && name != nullptr) {
    std::string out = name;
    XFree(name);
    return out;
  }
  return {};
}

Query<Rect> read_frame(Connection& x, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x.display(), window, &attributes)) {
    return std::unexpected(x.sync_error().value_or("XGetWindowAttributes failed"));
  }
  int left = 0, top = 0;
  Window child = 0;
  // The position in the attributes is relative to the parent, which is often the window manager's
  // frame, so the window's corner (0, 0) is translated to root coordinates instead.
  XTranslateCoordinates(x.display(), window, x.root(), 0, 0, &left, &top, &child);
  if (auto error = x.sync_error()) return std::unexpected(*error);
  Rect rect{left, top, left + attributes.width, top + attributes.height};
  if (auto extents = longs(x, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
      extents && extents->size() == 4) {
    // The extents come in the order left, right, top, bottom. A 400 by 320 client at (100, 100)
    // with extents 1, 1, 20, 1 gives the rectangle 99, 80, 501, 421. Without the property the
    // client's own rectangle is the frame.
    rect.left -= static_cast<std::int32_t>((*extents)[0]);
    rect.right += static_cast<std::int32_t>((*extents)[1]);
    rect.top -= static_cast<std::int32_t>((*extents)[2]);
    rect.bottom += static_cast<std::int32_t>((*extents)[3]);
  }
  return rect;
}

// Which windows a user would switch between, in the order of the rules of the listing.
bool listed(Connection& x, Window window, unsigned long current_desktop) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x.display(), window, &attributes)) return false;
  // A minimised window is usually unmapped, so one that is not viewable is still listed when it is
  // iconic.
  if (attributes.map_state != IsViewable && !iconic(x, window)) return false;
  auto cls = class_name(x, window);
  if (!cls || cls->empty()) return false;
  const auto types = longs(x, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  for (const char* helper :
       {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
        "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
        "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"}) {
    // A helper type alone does not exclude a window: it must also lack a title, so a titled
    // utility window stays in the list.
    if (has_atom(types, x.atom(helper)) && read_title(x, window).empty()) return false;
  }
  auto pid = longs(x, window, "_NET_WM_PID", XA_CARDINAL);
  // Leaves out this process's own windows. A window that does not state its process id passes.
  if (pid && !pid->empty() && static_cast<pid_t>(pid->front()) == ::getpid()) return false;
  if (has_atom(types, x.atom("_NET_WM_WINDOW_TYPE_DESKTOP"))) return false;
  auto desktop = longs(x, window, "_NET_WM_DESKTOP", XA_CARDINAL);
  if (desktop && !desktop->empty() && desktop->front() != 0xFFFFFFFFul &&
      desktop->front() != current_desktop) {
    return false;
  }
  // The last rule drops windows without any area, and those whose frame can no longer be read.
  auto frame = read_frame(x, window);
  return frame && frame->right > frame->left && frame->bottom > frame->top;
}

std::optional<Window> read_active_window(Connection& x) {
  // The value can also be None (0), which a window manager sets when nothing is active. It is
  // passed on as it is, and active_window() turns it into an empty answer.
  auto active = longs(x, x.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active || active->empty()) return std::nullopt;
  return static_cast<Window>(active->front());
}

Query<std::vector<WindowHandle>> listed_windows(Connection& x) {
  auto stacking = longs(x, x.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (stacking) {
    std::ranges::reverse(*stacking);  // published bottom to top
  } else {
    // This list is ordered by when windows were first mapped, not by stacking, so it is taken as
    // published and not reversed.
    stacking = longs(x, x.root(), "_NET_CLIENT_LIST", XA_WINDOW);
  }
  if (!stacking) {
    return std::unexpected(std::string("the window manager publishes no _NET_CLIENT_LIST"));
  }
  auto current = longs(x, x.root(), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  // A window manager that does not publish the current desktop is taken to be on desktop 0.
  const unsigned long desktop = current && !current->empty() ? current->front() : 0;
  std::vector<WindowHandle> out;
  for (unsigned long window : *stacking) {
    if (listed(x, static_cast<Window>(window), desktop)) out.push_back(window);
    (void)x.sync_error();  // a window that closed meanwhile is simply not listed
  }
  return out;
}

std::optional<std::uint32_t> pid_of(Connection& x, Window window) {
  auto pid = longs(x, window, "_NET_WM_PID", XA_CARDINAL);
  if (!pid || pid->empty()) return std::nullopt;
  return static_cast<std::uint32_t>(pid->front());
}

Query<Point> read_content_origin(Connection& x, Window window) {
  int left = 0, top = 0;
  Window child = 0;
  XTranslateCoordinates(x.display(), window, x.root(), 0, 0, &left, &top, &child);
  if (auto error = x.sync_error()) return std::unexpected(*error);
  // Left, right, top, bottom: the shadow a client-side frame draws around its content.
  if (auto border = longs(x, window, "_GTK_FRAME_EXTENTS", XA_CARDINAL);
      border && border->size() == 4) {
    // Only the left and top borders move the origin. A window at (100, 50) with extents 26, 26,
    // 23, 29 has its content at (126, 73).
    return inside_frame_extents({left, top}, (*border)[0], (*border)[2]);
  }
  return Point{left, top};
}

// The X window's own place and size, inside the border a client-side frame declares.
Query<Rect> read_content_bounds(Connection& x, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(x.display(), window, &attributes)) {
    return std::unexpected(x.sync_error().value_or("XGetWindowAttributes failed"));
  }
  auto origin = read_content_origin(x, window);
  if (!origin) return std::unexpected(origin.error());
  std::int64_t width = attributes.width;
  std::int64_t height = attributes.height;
  if (auto border = longs(x, window, "_GTK_FRAME_EXTENTS", XA_CARDINAL);
      border && border->size() == 4) {
    // Each item is cut to its 32 bits before adding, as an unsigned long may be wider. With
    // extents 26, 26, 23, 29, a window of 452 by 352 keeps a content of 400 by 300.
    width -=
        static_cast<std::int64_t>(((*border)[0] & 0xFFFFFFFFul) + ((*border)[1] & 0xFFFFFFFFul));
    height -=
        static_cast<std::int64_t>(((*border)[2] & 0xFFFFFFFFul) + ((*border)[3] & 0xFFFFFFFFul));
  }
  // Borders larger than the window would make the size negative; it is raised to 0, which gives an
  // empty rectangle at the origin instead of an inverted one.
  return Rect{origin->x, origin->y, clamped_to_int32(origin->x + std::max<std::int64_t>(0, width)),
              clamped_to_int32(origin->y + std::max<std::int64_t>(0, height))};
}

// How deep below a window manager's frame its client window may be.
constexpr int kFrameDepth = 4;

// Whether a click at `point` (root coordinates) goes to the root's child `window`: mapped, and
// the point inside its input region (a window that lets clicks pass, such as an overlay, has an
// empty one).
bool takes_click_at(Connection& x, Window window, Point point) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(x.display(), window, &a) || a.map_state != IsViewable) return false;
  const std::int64_t left = a.x, top = a.y;
  // The attributes give the outer corner of the border but a size without it, so the border counts
  // twice: width 200 with a border of 2 covers 204 pixels. The right and bottom edges are
  // exclusive.
  const std::int64_t outer_width = std::int64_t{a.width} + 2 * a.border_width;
  const std::int64_t outer_height = std::int64_t{a.height} + 2 * a.border_width;
  if (point.x < left || point.y < top || point.x >= left + outer_width ||
      point.y >= top + outer_height) {
    return false;
  }
  int event_base = 0, error_base = 0;
  // Without the SHAPE extension windows have no input region of their own, so being inside the
  // outer rectangle is enough.
  if (!XShapeQueryExtension(x.display(), &event_base, &error_base)) return true;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(x.display(), window, ShapeInput, &count, &ordering);
  // Shape rectangles are relative to the inside of the border.
  const std::int64_t at_x = point.x - left - a.border_width;
  // For a window at 100 with a border of 2, a point at 110 becomes 8. On the left or top border
  // the result is negative, which the signed 64-bit type allows.
  const std::int64_t at_y = point.y - top - a.border_width;
  bool inside = false;
  for (int i = 0; i < count && rects != nullptr; ++i) {
    const XRectangle& r = rects[i];
    if (at_x >= r.x && at_y >= r.y && at_x < r.x + std::int64_t{r.width} &&
        at_y < r.y + std::int64_t{r.height}) {
      inside = true;
      break;
    }
  }
  if (rects != nullptr) XFree(rects);
  return inside;
}

// The client window at or below `window` (the one with WM_STATE), or none.
std::optional<Window> client_at_or_below(Connection& x, Window window, int depth) {
  // The presence of WM_STATE marks a client, whatever state it holds. The window itself is tested
  // before the depth, so a depth of 4 reaches four levels below the starting window.
  if (longs(x, window, "WM_STATE", x.atom("WM_STATE"))) return window;
  if (depth == 0) return std::nullopt;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(x.display(), window, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  // Children are listed bottom to top, so counting down tries the topmost first. The test comes
  // before the decrement takes effect, so the unsigned index is not used after wrapping, and a
  // window without children skips the loop.
  for (unsigned int i = count; i-- > 0 && !found;) {
    found = client_at_or_below(x, children[i], depth - 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

Query<std::optional<WindowAtPoint>> read_window_at(Connection& x, Point point) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Only the root's direct children are tested for the click. These are the window managers'
  // frames and the unmanaged windows; the client inside a frame is looked up afterwards.
  if (!XQueryTree(x.display(), x.root(), &root, &parent, &children, &count)) {
    return std::unexpected(x.sync_error().value_or("XQueryTree failed"));
  }
  std::optional<Window> hit;
  for (unsigned int i = count; i-- > 0 && !hit;) {  // listed bottom to top
    if (takes_click_at(x, children[i], point)) hit = children[i];
    (void)x.sync_error();  // a window that closed meanwhile takes no click
  }
  if (children != nullptr) XFree(children);
  // No window took the click, so the desktop did. That is a successful answer holding an empty
  // optional, not an error.
  if (!hit) return std::optional<WindowAtPoint>();
  // A window the window manager does not manage (a menu, a tooltip) is its own client.
  const Window client = client_at_or_below(x, *hit, kFrameDepth).value_or(*hit);
  WindowAtPoint out{client, pid_of(x, client), read_title(x, client)};
  (void)x.sync_error();
  return std::optional<WindowAtPoint>(std::move(out));
}

}  // namespace

Point inside_frame_extents(Point origin, unsigned long left, unsigned long top) {
  // Any client sets the property on its own window: 32-bit items, summed wide.
  const auto wide = [](std::int32_t at, unsigned long by) {
    // The sum is made in 64 bits and narrowed last, so even the largest 32-bit border cannot
    // overflow it.
    return clamped_to_int32(std::int64_t{at} + static_cast<std::int64_t>(by & 0xFFFFFFFFul));
  };
  return {wide(origin.x, left), wide(origin.y, top)};
}

// One search's connection, and the thread it belongs to once opened.
class EwmhWindows::SharedConnection {
 public:
  // The connection, opened now if it is not yet, with no error of an earlier query left on it;
  // none when it belongs to another thread.
  std::optional<std::expected<Connection*, std::string>> lend() {
    // The lock covers both the opening and the owner check, so two threads asking at once cannot
    // both open the connection. The first to succeed becomes its owner.
    std::lock_guard lock(mutex_);
    if (!connection_) {
      auto opened = Connection::open();
      // A failed opening leaves connection_ empty, so the next query tries again.
      if (!opened) return std::unexpected(opened.error());
      connection_.emplace(std::move(*opened));
      owner_ = std::this_thread::get_id();
      // The connection is not replaced once opened, so the pointer stays valid as long as this
      // object lives.
      return &*connection_;
    }
    if (owner_ != std::this_thread::get_id()) return std::nullopt;
    (void)connection_->sync_error();
    return &*connection_;
  }

 private:
  std::mutex mutex_;
  std::optional<Connection> connection_;
  std::thread::id owner_;
};

EwmhWindows::EwmhWindows() = default;
EwmhWindows::EwmhWindows(std::shared_ptr<SharedConnection> shared) : shared_(std::move(shared)) {}
EwmhWindows::~EwmhWindows() = default;

std::shared_ptr<WindowSystem> EwmhWindows::for_one_search() {
  return std::shared_ptr<WindowSystem>(new EwmhWindows(std::make_shared<SharedConnection>()));
}

// Returns a pointer either into the shared connection or into `own`, so the caller must keep `own`
// alive while using it. An empty `own` afterwards means that the connection was lent or that
// opening failed.
std::expected<Connection*, std::string> EwmhWindows::connection(std::optional<Connection>& own) {
  if (shared_) {
    // Only an empty answer, given to a thread that does not own the shared connection, falls
    // through to a separate one. A failure to open the shared connection is returned as it is.
    if (auto lent = shared_->lend()) return *lent;
  }
  auto opened = Connection::open();
  if (!opened) return std::unexpected(opened.error());
  own.emplace(std::move(*opened));
  return &*own;
}

template <class Read>
auto EwmhWindows::on_connection(Read read) {
  // Declared here so that a connection opened for this call lives until `read` has returned and is
  // then closed. For that reason a reader must return plain values and nothing that refers to the
  // connection.
  std::optional<Connection> own;
  auto opened = connection(own);
  using Result = decltype(read(**opened));
  if (!opened) return Result(std::unexpected(opened.error()));
  return read(**opened);
}

Query<std::vector<WindowHandle>> EwmhWindows::list_windows() {
  return on_connection([](Connection& x) { return listed_windows(x); });
}

Query<std::uint32_t> EwmhWindows::process_id(WindowHandle window) {
  return on_connection([window](Connection& x) -> Query<std::uint32_t> {
    auto pid = pid_of(x, as_window(window));
    // Checked before the missing id, so that a window that has closed reports the X error and not
    // a missing property.
    if (auto error = x.sync_error()) return std::unexpected(*error);
    if (!pid) return std::unexpected(std::string("the window has no _NET_WM_PID"));
    return *pid;
  });
}

Query<std::string> EwmhWindows::title(WindowHandle window) {
  return on_connection([window](Connection& x) -> Query<std::string> {
    std::string out = read_title(x, as_window(window));
    // An empty title is a valid answer, so only the X error tells an untitled window from a closed
    // one.
    if (auto error = x.sync_error()) return std::unexpected(*error);
    return out;
  });
}

Query<std::string> EwmhWindows::application_name(std::uint32_t process_id) {
  const std::filesystem::path proc = fmt::format("/proc/{}", process_id);
  std::error_code ec;
  // The link's target gives the name, so /usr/bin/gedit becomes "gedit". The comm file is read
  // only when the link cannot be; Linux cuts its text to 15 characters.
  auto exe = std::filesystem::read_symlink(proc / "exe", ec);
  if (!ec && !exe.filename().empty()) return exe.filename().string();
  std::ifstream comm(proc / "comm");
  std::string name;
  if (comm && std::getline(comm, name) && !name.empty()) return name;
  // The process cannot be examined (gone, or another user's): known, but nameless.
  return std::string();
}

Query<Rect> EwmhWindows::frame_bounds(WindowHandle window) {
  return on_connection([window](Connection& x) { return read_frame(x, as_window(window)); });
}

Query<Point> EwmhWindows::content_origin(WindowHandle window) {
  return on_connection(
      [window](Connection& x) { return read_content_origin(x, as_window(window)); });
}

Query<Rect> EwmhWindows::content_bounds(WindowHandle window) {
  return on_connection(
      [window](Connection& x) { return read_content_bounds(x, as_window(window)); });
}

Query<std::optional<Point>> EwmhWindows::process_window_origin(std::uint32_t process_id,
                                                               const std::string& title,
                                                               const ReportedFrame& frame) {
  // Every read on the one connection; a window that closed meanwhile is simply not chosen.
  return on_connection([process_id, &title, &frame](Connection& x) -> Query<std::optional<Point>> {
    auto windows = listed_windows(x);
    if (!windows) return std::unexpected(windows.error());
    // Read once before the choice, so all candidates are compared with the same active window.
    const auto active = read_active_window(x);
    const auto chosen = process_window(
        *windows, process_id, title, frame,
        [&x](WindowHandle window) {
          auto pid = pid_of(x, as_window(window));
          (void)x.sync_error();
          return pid;
        },
        [&x](WindowHandle window) {
          std::string name = read_title(x, as_window(window));
          (void)x.sync_error();
          return name;
        },
        [&x, active](WindowHandle window) -> std::optional<WindowPlace> {
          auto frame_place = read_frame(x, as_window(window));
          auto content = read_content_bounds(x, as_window(window));
          (void)x.sync_error();
          // Both rectangles are needed to compare a window with the frame, so a window that lacks
          // either has no place.
          if (!frame_place || !content) return std::nullopt;
          return WindowPlace{*frame_place, *content, active && *active == as_window(window)};
        });
    // Not being able to tell the window is a successful, empty answer. Once a window is chosen,
    // however, failing to read its origin is an error.
    if (!chosen) return std::optional<Point>();
    auto origin = read_content_origin(x, as_window(*chosen));
    if (!origin) return std::unexpected(origin.error());
    return std::optional<Point>(*origin);
  });
}

Query<bool> EwmhWindows::is_minimized(WindowHandle window) {
  return on_connection([window](Connection& x) -> Query<bool> {
    const bool out = iconic(x, as_window(window));
    // iconic() answers false when its reads fail, so without this check a closed window would pass
    // as not minimised.
    if (auto error = x.sync_error()) return std::unexpected(*error);
    return out;
  });
}

Query<void> EwmhWindows::focus(WindowHandle handle) {
  return on_connection([handle](Connection& x) -> Query<void> {
    const Window window = as_window(handle);
    XWindowAttributes attributes{};
    // Checked first because the request below is sent to the root window: a handle that no longer
    // exists is only data in it and would raise no X error there.
    if (!XGetWindowAttributes(x.display(), window, &attributes)) {
      return std::unexpected(x.sync_error().value_or("no such window"));
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // a pager or tool asking on the user's behalf
    event.xclient.data.l[1] = CurrentTime;
    // The request goes to the root window with the two substructure masks, which is how a window
    // manager receives it. Sending it proves nothing about the result, hence the wait below.
    XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    if (auto error = x.sync_error()) return std::unexpected(*error);
    const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
    while (true) {
      // Read before the deadline is tested, so a window that is already active returns without
      // sleeping and one last read is made after the final sleep.
      if (read_active_window(x) == window) return {};
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(kActivationPoll);
    }
    return std::unexpected(std::string("the window manager did not activate the window"));
  });
}

Query<std::optional<WindowHandle>> EwmhWindows::active_window() {
  return on_connection([](Connection& x) -> Query<std::optional<WindowHandle>> {
    auto active = read_active_window(x);
    // A missing property and the value None both mean that no window is active.
    if (!active || *active == None) return std::optional<WindowHandle>();
    return std::optional<WindowHandle>(*active);
  });
}

Query<std::optional<WindowAtPoint>> EwmhWindows::window_at(Point point) {
  return on_connection([point](Connection& x) { return read_window_at(x, point); });
}

Query<std::optional<WindowHandle>> EwmhWindows::key_focus() {
  return on_connection([](Connection& x) -> Query<std::optional<WindowHandle>> {
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(x.display(), &focus, &revert);
    if (auto error = x.sync_error()) return std::unexpected(*error);
    // PointerRoot means that keys follow the pointer, so no particular window holds the focus and
    // the answer is empty, as it is for None.
    if (focus == None || focus == PointerRoot) return std::optional<WindowHandle>();
    return std::optional<WindowHandle>(focus);
  });
}

Elevation EwmhWindows::own_elevation() { return Elevation::not_elevated; }

Elevation EwmhWindows::process_elevation(std::uint32_t process_id) {
  struct stat info {};
  if (::stat(fmt::format("/proc/{}", process_id).c_str(), &info) != 0) {
    return Elevation::undetermined;
  }
  // Compares the owner of the process's /proc directory with this process's effective user. For
  // user 1000, a directory owned by user 0 gives access_denied. `elevated` is not returned here,
  // and a process that has ended is undetermined.
  return info.st_uid == ::geteuid() ? Elevation::not_elevated : Elevation::access_denied;
}

}  // namespace tavio::platform::uia::x11
