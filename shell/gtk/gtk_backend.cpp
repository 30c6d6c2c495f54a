/*
 * Runs the shell on a GLib main loop, with one web context shared by its windows and a queue that
 * brings work from other threads to the loop. run() puts the host into the shared HostSlot, runs
 * the loop and empties the slot again, so scheme requests and windows reach the host only during a
 * run. The backend keeps weak references to its windows; a label becomes free again once its
 * window's state is gone or no longer alive.
 */
#include "shell/gtk/gtk_backend.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <thread>
#include <utility>

#include "base/log.h"
#include "shell/gtk/app_schemes.h"
#include "shell/gtk/gtk_dialogs.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/host_slot.h"
#include "shell/gtk/ipc_bridge.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/monitors.h"

namespace tavio::shell::gtk {
namespace {

constexpr const char* kGtkBackendLog = "shell::gtk";

WebKitWebContext* make_web_context(const GtkBackendOptions& options) {
  WebKitWebsiteDataManager* data;
  if (options.web_data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    std::string cache = (std::filesystem::path(options.web_data_dir) / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", options.web_data_dir.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);
  return context;
}

class GtkBackend final : public Backend {
 public:
  // Members are initialised in declaration order, so the slot and the context exist before the
  // body registers the schemes. The dialogs callback uses windows_, which is constructed after
  // dialogs_, so it may be called only once construction is complete.
  explicit GtkBackend(const GtkBackendOptions& options)
      : main_thread_(std::this_thread::get_id()),
        host_(std::make_shared<HostSlot>()),
        context_(make_web_context(options)),
        handler_name_(random_handler_name()),
        dialogs_([this](std::string_view label) { return open_window(label); }) {
    register_app_schemes(context_, host_);
  }

  ~GtkBackend() override {
    // The queue and the slot are shut first, so whatever the teardown below sets off no longer
    // finds a host.
    queue_.close();
    host_->clear();
    // Windows still open belong to this backend's web context; nothing reports their end.
    for (auto& [label, weak] : windows_) {
      if (auto state = weak.lock(); state && state->alive()) {
        gtk_widget_destroy(GTK_WIDGET(state->window));
      }
    }
    windows_.clear();
    g_object_unref(context_);
    // Let the windows' teardown finish while the context and the loop's sources still exist
    // (bounded: a source that keeps firing must not hold the program here).
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  std::string_view name() const override { return "gtk"; }

  Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config) override {
    if (config.label.empty()) {
      return shell_error(ErrorKind::invalid_argument, "a window needs a label");
    }
    // This lookup also erases a stale entry, so the label of a closed window can be used again.
    if (open_window(config.label)) {
      return shell_error(ErrorKind::window_exists, "a window labelled " + config.label + " exists");
    }
    WebViewSetup setup;
    setup.context = context_;
    setup.handler_name = handler_name_;
    host_->with_host([&](BackendHost& host) { setup.init_scripts = host.page_init_scripts(); });
    auto state = build_window(config, host_, setup);
    // The map stores a weak reference, and the returned NativeWindow receives the shared one. The
    // map therefore never keeps a window's state alive.
    windows_[config.label] = state;
    return make_native_window(std::move(state));
  }

  int run(BackendHost& host, std::function<void()> on_ready) override {
    host_->set(&host);
    exit_code_ = 0;
    loop_ = g_main_loop_new(nullptr, FALSE);
    // Carries the callback into the loop's first round; the idle source's destroy function deletes
    // it.
    struct Ready {
      GtkBackend* self;
      std::function<void()> on_ready;
    };
    // on_ready runs inside the loop rather than before it, because g_main_loop_quit() has no
    // effect on a loop that has not started: a quit() from on_ready would be lost. The high
    // priority puts it ahead of sources at default priority.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          auto* ready = static_cast<Ready*>(data);
          if (ready->on_ready) ready->on_ready();
          // Tasks posted before the loop ran wait until the ready work is done.
          ready->self->queue_.open();
          return G_SOURCE_REMOVE;
        },
        new Ready{this, std::move(on_ready)},
        [](gpointer data) { delete static_cast<Ready*>(data); });
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    // A quit() after this point finds no loop and only stores the code and closes the queue.
    loop_ = nullptr;
    queue_.close();
    host_->clear();
    return exit_code_;
  }

  void quit(int exit_code) override {
    // Stored before the loop is stopped, since run() returns this value once the loop ends. Each
    // run() starts again from 0.
    exit_code_ = exit_code;
    queue_.close();
    if (loop_) g_main_loop_quit(loop_);
  }

  bool post(std::function<void()> task) override { return queue_.post(std::move(task)); }

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  Result<std::vector<Monitor>> available_monitors() override {
    return all_monitors(gdk_display_get_default());
  }

  Result<std::optional<Monitor>> primary_monitor() override {
    return gtk::primary_monitor(gdk_display_get_default());
  }

  Result<PhysicalPosition> cursor_position() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // GDK reports the pointer in scaled units, so the monitor under it supplies the factor: (100,
    // 50) at scale 2 gives (200, 100). Without a monitor the values are returned unscaled.
    int scale = 1;
    if (GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y)) {
      scale = gdk_monitor_get_scale_factor(m);
    }
    return PhysicalPosition{x * scale, y * scale};
  }

  DialogProvider& dialogs() override { return dialogs_; }

 private:
  // Returns null for an unknown label and for a window that has ended, and drops the entry in the
  // second case. A non-null result is borrowed, not owned.
  GtkWindow* open_window(std::string_view label) {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return nullptr;
    auto state = it->second.lock();
    if (!state || !state->alive()) {
      windows_.erase(it);
      return nullptr;
    }
    return state->window;
  }

  std::thread::id main_thread_;
  std::shared_ptr<HostSlot> host_;
  WebKitWebContext* context_;
  std::string handler_name_;
  GtkDialogs dialogs_;
  MainQueue queue_;
  std::map<std::string, std::weak_ptr<WindowState>, std::less<>> windows_;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
};

}  // namespace

bool display_available() { return gtk_init_check(nullptr, nullptr) != FALSE; }

Result<std::unique_ptr<Backend>> make_gtk_backend(GtkBackendOptions options) {
  // GTK must be initialised before the backend's constructor creates the WebKit context.
  if (!display_available()) {
    return shell_error(ErrorKind::backend, "GTK cannot open a display");
  }
  TAVIO_DEBUG(kGtkBackendLog, "[gtk] backend on display {}", gdk_display_get_name(gdk_display_get_default()));
  return std::unique_ptr<Backend>(new GtkBackend(options));
}

}  // namespace tavio::shell::gtk
