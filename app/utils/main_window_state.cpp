#include "app/utils/main_window_state.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "app/utils/window_state.h"
#include "base/log.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app {
namespace {

constexpr const char* kTarget = "app::utils::window";

// Fits the saved state to the monitor (logical pixels) and applies it.
void apply_state(const shell::Window& window, const WindowState& state) {
  const double scale = window.scale_factor().value_or(1.0);
  auto monitor = window.current_monitor();
  if (!monitor) {
    TAVIO_ERROR(kTarget, "Failed to get current monitor: {}", monitor.error().message());
    return;
  }
  if (!*monitor) {
    TAVIO_WARN(kTarget, "No monitor found, using default window state");
    return;
  }
  if (state.is_maximized) {
    if (auto done = window.maximize(); !done)
      TAVIO_WARN(kTarget, "Failed to maximize window: {}", done.error().message());
    return;
  }
  const auto& m = **monitor;
  const double mon_x = m.position.x / scale;
  const double mon_y = m.position.y / scale;
  const double mon_w = m.size.width / scale;
  const double mon_h = m.size.height / scale;
  const double width = std::min(mon_w, std::max(state.width, 500.0));
  const double height = std::min(mon_h, std::max(state.height, 500.0));
  if (auto done = window.set_size(shell::LogicalSize{width, height}); !done)
    TAVIO_WARN(kTarget, "Failed to set window size: {}", done.error().message());
  if (state.x && state.y) {
    const double x = std::max(mon_x, std::min(*state.x, mon_x + mon_w - width));
    const double y = std::max(mon_y, std::min(*state.y, mon_y + mon_h - height));
    if (auto done = window.set_position(shell::LogicalPosition{x, y}); !done)
      TAVIO_WARN(kTarget, "Failed to set window position: {}", done.error().message());
  }
}

// The state of one main window's saving; shared by its event handler and the settle task.
class SaveThrottle : public std::enable_shared_from_this<SaveThrottle> {
 public:
  SaveThrottle(shell::AppHandle app, shell::Window window)
      : app_(std::move(app)), window_(std::move(window)), last_save_(app_.runtime().now()) {}

  // Main thread: a move or resize.
  void on_change() {
    std::lock_guard lock(mutex_);
    const auto now = app_.runtime().now();
    last_change_ = now;
    if (now - last_save_ >= kWindowStateSaveInterval) {
      save_locked();
      return;
    }
    unsaved_ = true;
    if (!settle_pending_) {
      settle_pending_ = true;
      app_.runtime().spawn_detached(wait_for_settle(shared_from_this()), "window-state-settle");
    }
  }

  // Main thread: the window is about to close.
  void on_close() {
    std::lock_guard lock(mutex_);
    save_locked();
  }

 private:
  static boost::asio::awaitable<void> wait_for_settle(std::shared_ptr<SaveThrottle> self) {
    for (;;) {
      runtime::TimePoint due;
      {
        std::lock_guard lock(self->mutex_);
        due = self->last_change_ + kWindowStateSaveInterval;
        if (runtime::now() >= due) {
          self->settle_pending_ = false;
          break;
        }
      }
      co_await runtime::sleep_until(due);
    }
    std::function<void()> save = [self] {
      std::lock_guard lock(self->mutex_);
      if (self->unsaved_) self->save_locked();
    };
    (void)self->app_.run_on_main_thread(std::move(save));
  }

  // Queries run on the main thread, where the window lives.
  void save_locked() {
    unsaved_ = false;
    if (window_.is_minimized().value_or(false)) return;
    auto maximized = window_.is_maximized();
    if (!maximized) return;
    auto position = window_.inner_position();
    if (!position) return;
    auto size = window_.inner_size();
    if (!size) return;
    const double scale = window_.scale_factor().value_or(1.0);
    WindowState state;
    state.x = position->x / scale;
    state.y = position->y / scale;
    state.width = size->width / scale;
    state.height = size->height / scale;
    state.scale_factor = scale;
    state.is_maximized = *maximized;
    save_window_state(state);
    last_save_ = app_.runtime().now();
  }

  shell::AppHandle app_;
  shell::Window window_;
  std::mutex mutex_;  // guards the time stamps and flags below, and serialises saves
  runtime::TimePoint last_save_;
  runtime::TimePoint last_change_{};
  bool unsaved_ = false;
  bool settle_pending_ = false;
};

}  // namespace

void restore_window_state(const shell::AppHandle& app, const shell::Window& window) {
  apply_state(window, load_window_state());
  auto throttle = std::make_shared<SaveThrottle>(app, window);
  auto registered = window.on_window_event([throttle](const shell::WindowEvent& event) {
    if (std::holds_alternative<shell::window_events::Resized>(event) ||
        std::holds_alternative<shell::window_events::Moved>(event)) {
      throttle->on_change();
    } else if (std::holds_alternative<shell::window_events::CloseRequested>(event)) {
      throttle->on_close();
    }
  });
  if (!registered)
    TAVIO_WARN(kTarget, "Could not watch the main window: {}", registered.error().message());
}

}  // namespace tavio::app
