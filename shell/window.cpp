/*
 * Implements a window handle that holds just a label and a weak link to the application core.
 * Queries and setters go through with_native(), which looks the native window up by label inside a
 * task run by the core, so a handle may outlive both its window and the application and then
 * yields an error. close(), emit() and the event handlers ask the core itself, and popup_menu()
 * posts its task and answers through a callback.
 */
#include "shell/window.h"

#include "shell/app_core.h"

namespace tavio::shell {

// Runs f on the native window through run_sync and returns its result. The task captures out and f
// by reference, so this works only as long as run_sync does not return while the task can still
// run.
template <typename T, typename F>
Result<T> Window::with_native(F&& f) const {
  // The strong reference keeps the core alive until the call is over.
  auto core = core_.lock();
  if (!core) return shell_error(ErrorKind::event_loop_closed, "the application has ended");
  // Starts as the error for a missing window; the task replaces it only if the label is found.
  Result<T> out = shell_error(ErrorKind::window_not_found, "no window labelled " + label_);
  auto ran = core->run_sync([&] {
    if (auto* native = core->native(label_)) out = f(*native);
  });
  // This error says the task did not run; an error in out comes from the lookup or from the window
  // itself.
  if (!ran) return std::unexpected(ran.error());
  return out;
}

// Defines one member that takes no arguments, for getters and plain actions alike: (bool,
// is_visible) becomes Result<bool> Window::is_visible() const. With void as T the result carries
// just success or an error.
#define TAVIO_WINDOW_QUERY(T, name)                                  \
  Result<T> Window::name() const {                                   \
    return with_native<T>([](NativeWindow& w) { return w.name(); }); \
  }

TAVIO_WINDOW_QUERY(double, scale_factor)
TAVIO_WINDOW_QUERY(std::optional<Monitor>, current_monitor)
TAVIO_WINDOW_QUERY(PhysicalPosition, inner_position)
TAVIO_WINDOW_QUERY(PhysicalPosition, outer_position)
TAVIO_WINDOW_QUERY(PhysicalSize, inner_size)
TAVIO_WINDOW_QUERY(PhysicalSize, outer_size)
TAVIO_WINDOW_QUERY(bool, is_minimized)
TAVIO_WINDOW_QUERY(bool, is_maximized)
TAVIO_WINDOW_QUERY(bool, is_visible)
TAVIO_WINDOW_QUERY(bool, is_focused)
TAVIO_WINDOW_QUERY(bool, is_decorated)
TAVIO_WINDOW_QUERY(bool, is_resizable)
TAVIO_WINDOW_QUERY(bool, is_always_on_top)
TAVIO_WINDOW_QUERY(std::string, title)
TAVIO_WINDOW_QUERY(std::string, url)
TAVIO_WINDOW_QUERY(void, show)
TAVIO_WINDOW_QUERY(void, hide)
TAVIO_WINDOW_QUERY(void, set_focus)
TAVIO_WINDOW_QUERY(void, minimize)
TAVIO_WINDOW_QUERY(void, unminimize)
TAVIO_WINDOW_QUERY(void, maximize)
TAVIO_WINDOW_QUERY(void, unmaximize)
TAVIO_WINDOW_QUERY(void, center)
TAVIO_WINDOW_QUERY(void, start_dragging)
TAVIO_WINDOW_QUERY(void, start_resize_dragging)
TAVIO_WINDOW_QUERY(void, destroy)
#undef TAVIO_WINDOW_QUERY

#define TAVIO_WINDOW_SETTER(name, Arg)                                        \
  Result<> Window::name(Arg value) const {                                    \
    return with_native<void>([&](NativeWindow& w) { return w.name(value); }); \
  }

TAVIO_WINDOW_SETTER(set_size, LogicalSize)
TAVIO_WINDOW_SETTER(set_position, LogicalPosition)
TAVIO_WINDOW_SETTER(set_min_size, std::optional<LogicalSize>)
TAVIO_WINDOW_SETTER(set_max_size, std::optional<LogicalSize>)
TAVIO_WINDOW_SETTER(set_always_on_top, bool)
TAVIO_WINDOW_SETTER(set_resizable, bool)
TAVIO_WINDOW_SETTER(set_decorations, bool)
TAVIO_WINDOW_SETTER(set_skip_taskbar, bool)
TAVIO_WINDOW_SETTER(set_title, const std::string&)
TAVIO_WINDOW_SETTER(set_ignore_cursor_events, bool)
TAVIO_WINDOW_SETTER(set_input_region, std::optional<LogicalRect>)
#undef TAVIO_WINDOW_SETTER

Result<> Window::set_size(PhysicalSize size) const {
  // The scale is read in the same task that sets the size, so both steps act on the same window
  // without a second trip through the core. If the scale can't be had, its error is returned and
  // the size is left alone.
  return with_native<void>([&](NativeWindow& w) -> Result<> {
    auto scale = w.scale_factor();
    if (!scale) return std::unexpected(scale.error());
    return w.set_size(to_logical(size, *scale));
  });
}

Result<> Window::set_position(PhysicalPosition position) const {
  return with_native<void>([&](NativeWindow& w) -> Result<> {
    auto scale = w.scale_factor();
    if (!scale) return std::unexpected(scale.error());
    return w.set_position(to_logical(position, *scale));
  });
}

// Goes through the core's close_window, unlike destroy(), which calls the native window directly.
Result<> Window::close() const {
  auto core = core_.lock();
  if (!core) return shell_error(ErrorKind::event_loop_closed, "the application has ended");
  Result<> out;
  auto ran = core->run_sync([&] { out = core->close_window(label_); });
  if (!ran) return std::unexpected(ran.error());
  return out;
}

void Window::popup_menu(PopupMenu menu,
                        std::function<void(Result<PopupMenuChoice>)> on_done) const {
  auto core = core_.lock();
  if (!core) {
    // Here the callback runs on the calling thread, before popup_menu returns.
    on_done(shell_error(ErrorKind::event_loop_closed, "the application has ended"));
    return;
  }
  // The callback must run exactly once, whether the menu shows, the window is gone or the
  // loop has ended before the task ran.
  auto shared_done =
      std::make_shared<std::function<void(Result<PopupMenuChoice>)>>(std::move(on_done));
  // Answers from its destructor if nobody has taken done out first. It is held by a shared_ptr, so
  // copies of the task share one guard and it fires when the last reference goes, not once per
  // copy.
  struct Guard {
    std::shared_ptr<std::function<void(Result<PopupMenuChoice>)>> done;
    ~Guard() {
      if (done && *done)
        (*done)(shell_error(ErrorKind::event_loop_closed, "the event loop has ended"));
    }
  };
  auto guard = std::make_shared<Guard>();
  guard->done = shared_done;
  // A strong reference in a queued task would keep the core alive for as long as the task waits.
  std::weak_ptr<AppCore> weak = core;
  auto posted = core->post([weak, label = label_, menu = std::move(menu), guard]() {
    // Taking done out disarms the guard; from here on this task has to see to the answer itself.
    // The lambda is const, but the Guard it points to is not, so the move works.
    auto done = std::move(guard->done);
    auto core = weak.lock();
    auto* native = core ? core->native(label) : nullptr;
    if (!native) {
      (*done)(shell_error(ErrorKind::window_not_found, "no window labelled " + label));
      return;
    }
    // The inner callback holds its own reference to done, since the choice may come after this
    // task has ended.
    native->popup_menu(menu,
                       [done](Result<PopupMenuChoice> choice) { (*done)(std::move(choice)); });
  });
  (void)posted;  // on failure the guard answers when the task is dropped
}

Result<> Window::emit(std::string_view event, nlohmann::json payload) const {
  auto core = core_.lock();
  if (!core) return shell_error(ErrorKind::event_loop_closed, "the application has ended");
  return core->emit(label_, event, std::move(payload));
}

Result<WindowHandlerId> Window::on_window_event(
    std::function<void(const WindowEvent&)> handler) const {
  auto core = core_.lock();
  if (!core) return shell_error(ErrorKind::event_loop_closed, "the application has ended");
  return core->add_window_handler(label_, std::move(handler));
}

void Window::remove_window_event_handler(WindowHandlerId id) const {
  // Once the core is gone there is no handler left to remove, so this does nothing.
  if (auto core = core_.lock()) core->remove_window_handler(id);
}

Result<> Window::navigate(const std::string& url) const {
  return with_native<void>([&](NativeWindow& w) { return w.navigate(url); });
}

}  // namespace tavio::shell
