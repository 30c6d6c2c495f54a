#pragma once
// The seam between the core and a windowing backend ("headless" in memory, "gtk" with GTK 3
// and WebKitGTK). The core owns the application's logic (IPC admission and dispatch, events,
// window bookkeeping, asset policy); a backend owns native windows, web views and the loop.
//
// Threads: the thread that constructs the backend is the main thread; run() is called on it
// (the headless backend also accepts another thread, which then becomes the main thread, so
// tests can drive the loop from outside). Every NativeWindow method, every create_window() and
// every BackendHost callback runs on the main thread. post() and is_main_thread() may be called
// from any thread.

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "shell/error.h"
#include "shell/geometry.h"
#include "shell/ipc_message.h"
#include "shell/popup_menu.h"
#include "shell/window_config.h"
#include "shell/window_event.h"

namespace tavio::shell {

class DialogProvider;

// One text a page posted to the backend's message handler, as it came, with where it came
// from (see IpcRequest for the labels and the URL).
struct PageMessage {
  std::string window_label;
  std::string webview_label;
  std::string origin_url;
  std::string text;
};

// Implemented by the core; the backend calls it.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // A page posted a message (main thread). Backends hand every message over as it came: the
  // core reads it and passes a call to on_ipc, or answers a message that is not a call but
  // still names one (ipc_message.h). This default, for hosts that cannot answer, passes calls
  // on and drops the rest.
  virtual void on_page_message(PageMessage message);
  // A page made a call (main thread). The answer goes back through NativeWindow::post_to_page.
  virtual void on_ipc(IpcRequest request) = 0;
  // Something happened to a window (main thread). CloseRequested does not close anything by
  // itself: the core calls NativeWindow::destroy() unless a handler prevents it. After
  // Destroyed the core drops its NativeWindow.
  virtual void on_window_event(std::string_view label, const WindowEvent& event) = 0;
  virtual void on_page_load(std::string_view label, const PageLoad& load) = 0;
  // Requests of the app scheme (pages, with the content-security policy header) and of the
  // asset scheme (local files inside the scope). Thread-safe: a backend may serve them off the
  // main thread.
  virtual AssetResponse serve_app_request(const AssetRequest& request) const = 0;
  virtual AssetResponse serve_asset_request(const AssetRequest& request) const = 0;
  // Scripts injected at document start after the page-side script, in plugin order.
  virtual std::vector<std::string> page_init_scripts() const = 0;
};

// One native window with its web view. Created by Backend::create_window, owned by the core.
// Destroying the object releases the core's handle; it does not close the window.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  virtual Result<double> scale_factor() = 0;
  // The monitor the window is on (most of its area), or none when it is on no monitor.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  // Inner = the client area (the web view); outer = including any native frame.
  virtual Result<PhysicalPosition> inner_position() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_decorated() = 0;
  virtual Result<bool> is_resizable() = 0;
  virtual Result<bool> is_always_on_top() = 0;
  virtual Result<std::string> title() = 0;

  virtual Result<> show() = 0;
  virtual Result<> hide() = 0;
  virtual Result<> set_focus() = 0;
  virtual Result<> minimize() = 0;
  virtual Result<> unminimize() = 0;
  virtual Result<> maximize() = 0;
  virtual Result<> unmaximize() = 0;
  virtual Result<> center() = 0;
  // Sizes set the inner size; a size below the minimum is raised to it.
  virtual Result<> set_size(LogicalSize size) = 0;
  virtual Result<> set_position(LogicalPosition position) = 0;
  virtual Result<> set_min_size(std::optional<LogicalSize> size) = 0;
  virtual Result<> set_max_size(std::optional<LogicalSize> size) = 0;
  virtual Result<> set_always_on_top(bool on) = 0;
  virtual Result<> set_resizable(bool on) = 0;
  virtual Result<> set_decorations(bool on) = 0;
  virtual Result<> set_skip_taskbar(bool on) = 0;
  virtual Result<> set_title(const std::string& title) = 0;
  // Let every pointer event fall through the window to what lies below it.
  virtual Result<> set_ignore_cursor_events(bool ignore) = 0;
  // Accept pointer events only inside `region` (logical, relative to the client area); none
  // restores the whole window. Independent of set_ignore_cursor_events, which wins when set.
  virtual Result<> set_input_region(std::optional<LogicalRect> region) = 0;
  // Starts a user move of the window, as a press on a title bar would (pointer held down).
  virtual Result<> start_dragging() = 0;
  // Starts a user resize from the bottom-right corner, as a press on that corner would.
  virtual Result<> start_resize_dragging() = 0;
  // Closes the window for good; the backend reports Destroyed (possibly before returning).
  virtual Result<> destroy() = 0;
  // Shows a menu at the pointer; `on_done` runs once on the main thread with the choice.
  virtual void popup_menu(const PopupMenu& menu,
                          std::function<void(Result<PopupMenuChoice>)> on_done) = 0;
  // Hands one core->page message (see ipc_message.h) to the page.
  virtual Result<> post_to_page(std::string message) = 0;
  // An answer as it was given, for a backend whose pages take answers unencoded (see
  // Backend::takes_unencoded_replies); others get its message text.
  virtual Result<> post_reply_to_page(IpcReply reply) { return post_to_page(encode_reply(reply)); }
  // The address of the page the web view shows now.
  virtual Result<std::string> url() {
    return std::unexpected(ShellError{ErrorKind::not_supported, "this window has no web view address"});
  }
  // Starts loading `url` in the web view; the load reports its phases as page loads.
  virtual Result<> navigate(const std::string& url) {
    (void)url;
    return std::unexpected(ShellError{ErrorKind::not_supported, "this window cannot navigate"});
  }
  // Every event emitted to this window (to all windows or to this label), whether or not its
  // page listens. Backends that drive a page themselves (headless stdio) use it.
  virtual void observe_event(std::string_view event, const nlohmann::json& payload) {
    (void)event;
    (void)payload;
  }
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string_view name() const = 0;

  // Creates a window with its web view loading app_url(config.url). Called from on_ready or
  // later, on the main thread. Visible, focus, size and position follow `config`.
  virtual Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config) = 0;

  // Runs the loop on the main thread until quit(). `on_ready` runs first, on the loop; tasks
  // posted earlier run after it, in order. Returns the code given to quit().
  virtual int run(BackendHost& host, std::function<void()> on_ready) = 0;
  // Main thread: ends the loop after the current task. Tasks still queued are destroyed
  // without running.
  virtual void quit(int exit_code) = 0;
  // Any thread: runs `task` on the main thread, in posting order. False (and the task is
  // dropped) once the loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;
  // True when answers go to NativeWindow::post_reply_to_page as they were given, so a page
  // driven from C++ need not read back the text written for a web page. Otherwise answers are
  // written as text where they are produced, off the main thread where that is.
  virtual bool takes_unencoded_replies() const { return false; }

  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<PhysicalPosition> cursor_position() = 0;
  virtual DialogProvider& dialogs() = 0;
};

}  // namespace tavio::shell
