#include "app/utils/window_chrome_service.h"

#include "app/utils/sidebar_geometry.h"
#include "base/log.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "shell/window.h"

namespace tavio::app {
namespace {

constexpr const char* kWindowChromeServiceTarget = "app::ipc::window";

shell::PopupMenu system_menu(const SystemMenuLabels& labels, bool maximized) {
  using Item = shell::PopupMenuItem;
  return shell::PopupMenu{{
      Item::item("restore", labels.restore, maximized),
      Item::item("move", labels.move, !maximized),
      Item::item("size", labels.size, !maximized),
      Item::item("minimize", labels.minimize),
      Item::item("maximize", labels.maximize, !maximized),
      Item::divider(),
      Item::item("close", labels.close),
  }};
}

// Carries out a chosen entry as the window manager's own menu would.
void perform(const shell::Window& window, const std::string& choice) {
  if (choice == "restore") {
    (void)window.unmaximize();
  } else if (choice == "move") {
    (void)window.start_dragging();
  } else if (choice == "size") {
    (void)window.start_resize_dragging();
  } else if (choice == "minimize") {
    (void)window.minimize();
  } else if (choice == "maximize") {
    (void)window.maximize();
  } else if (choice == "close") {
    (void)window.close();
  }
}

}  // namespace

WindowChromeService::WindowChromeService(std::shared_ptr<SyntheticKeyboard> keyboard)
    : keyboard_(std::move(keyboard)) {}

WindowChrome::Done WindowChromeService::show_window_system_menu(SystemMenuLabels labels,
                                                                CommandContext ctx) {
  auto window = ctx.app.get_window(ctx.window_label);
  if (!window) co_return std::unexpected("hwnd() failed: window not found");
  const bool maximized = window->is_maximized().value_or(false);
  auto [sender, receiver] = runtime::oneshot::channel<shell::Result<shell::PopupMenuChoice>>();
  auto shared_sender = std::make_shared<decltype(sender)>(std::move(sender));
  std::function<void(shell::Result<shell::PopupMenuChoice>)> on_done =
      [shared_sender](shell::Result<shell::PopupMenuChoice> choice) {
        (void)shared_sender->send(std::move(choice));
      };
  window->popup_menu(system_menu(labels, maximized), std::move(on_done));
  auto reply = co_await receiver.recv();
  if (!reply)
    co_return std::unexpected("show_system_menu oneshot recv failed: " + reply.error().message());
  if (!*reply) co_return std::unexpected(reply->error().message());
  if (const auto& choice = **reply; choice) {
    const shell::Window target = *window;
    const std::string picked = *choice;
    std::function<void()> act = [target, picked] { perform(target, picked); };
    auto posted = ctx.app.run_on_main_thread(std::move(act));
    if (!posted)
      co_return std::unexpected("run_on_main_thread failed: " + posted.error().message());
  }
  co_return std::expected<void, std::string>{};
}

WindowChrome::Done WindowChromeService::show_window_snap_overlay() {
  auto* rt = runtime::Runtime::current();
  if (!rt) co_return std::unexpected(std::string("show_snap_overlay task failed: no run time"));
  auto keyboard = keyboard_;
  auto job = [keyboard] { send_snap_layout_shortcut(*keyboard); };
  auto done = co_await rt->spawn_blocking(std::move(job));
  if (!done)
    co_return std::unexpected("show_snap_overlay task failed: " + done.error().to_string());
  co_return std::expected<void, std::string>{};
}

bool WindowChromeService::collapse_window(CommandContext ctx) {
  auto window = ctx.app.get_window(ctx.window_label);
  if (!window) {
    TAVIO_ERROR(kWindowChromeServiceTarget, "Failed to get monitor for collapse_window: window not found");
    return false;
  }
  auto monitor = window->current_monitor();
  if (!monitor) {
    TAVIO_ERROR(kWindowChromeServiceTarget, "Failed to get monitor for collapse_window: {}",
                monitor.error().message());
    return false;
  }
  if (!*monitor) {
    TAVIO_WARN(kWindowChromeServiceTarget, "No monitor found for collapse_window");
    return false;
  }
  const auto g = sidebar_geometry(**monitor);
  if (auto done = window->set_min_size(g.min_size); !done) {
    TAVIO_ERROR(kWindowChromeServiceTarget, "Failed to adjust min size in collapse_window: {}",
                done.error().message());
    return false;
  }
  if (auto done = window->set_size(g.size); !done) {
    TAVIO_ERROR(kWindowChromeServiceTarget, "Failed to resize window in collapse_window: {}", done.error().message());
    return false;
  }
  if (auto done = window->set_position(g.position); !done) {
    TAVIO_ERROR(kWindowChromeServiceTarget, "Failed to reposition window in collapse_window: {}",
                done.error().message());
    return false;
  }
  return true;
}

bool WindowChromeService::expand_window(CommandContext ctx) {
  auto window = ctx.app.get_window(ctx.window_label);
  if (!window) {
    TAVIO_ERROR(kWindowChromeServiceTarget, "Failed to expand window: window not found");
    return false;
  }
  if (auto done = window->set_min_size(shell::LogicalSize{500, 500}); !done)
    TAVIO_ERROR(kWindowChromeServiceTarget, "Failed to restore min size in expand_window: {}", done.error().message());
  auto done = window->maximize();
  if (!done) TAVIO_ERROR(kWindowChromeServiceTarget, "Failed to expand window: {}", done.error().message());
  return done.has_value();
}

}  // namespace tavio::app
