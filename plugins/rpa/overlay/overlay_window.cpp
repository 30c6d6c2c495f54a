#include "plugins/rpa/overlay/overlay_window.h"

#include <algorithm>

#include "base/log.h"
#include "plugins/rpa/overlay/overlay_control.h"
#include "plugins/rpa/overlay/overlay_state.h"
#include "plugins/rpa/platform/rpa_platform.h"
#include "shell/window.h"

namespace tavio::rpa {
namespace {

RpaError window_error(std::string_view step, const shell::ShellError& error) {
  return RpaError::platform(std::string("overlay ") + std::string(step) + ": " + error.message());
}

std::optional<std::uint64_t> active_window(const shell::AppHandle& app) {
  auto platform = app.try_state<RpaPlatform>();
  if (!platform || !platform->uia.windows) return std::nullopt;
  auto active = platform->uia.windows->active_window();
  return active ? *active : std::nullopt;
}

// The previous window gets the foreground back; the window manager may refuse, which is not
// reported. Off the caller's thread: activation is waited for, and the caller may be the UI.
void restore_foreground(const shell::AppHandle& app) {
  auto state = app.try_state<OverlayState>();
  auto platform = app.try_state<RpaPlatform>();
  if (!state) return;
  auto previous = state->take_foreground();
  if (!previous || !platform || !platform->uia.windows) return;
  (void)platform->pausing_pool->submit(
      [windows = platform->uia.windows, window = *previous] { (void)windows->focus(window); });
}

void clear_foreground(const shell::AppHandle& app) {
  if (auto state = app.try_state<OverlayState>()) (void)state->take_foreground();
}

// The monitor the previous window is on (most of it by its centre), else the primary one.
std::optional<shell::PhysicalRect> monitor_rect(const shell::AppHandle& app,
                                                std::optional<std::uint64_t> previous) {
  auto monitors = app.available_monitors();
  if (previous && monitors) {
    auto platform = app.try_state<RpaPlatform>();
    if (platform && platform->uia.windows) {
      if (auto frame = platform->uia.windows->frame_bounds(*previous)) {
        const std::int64_t cx = (std::int64_t(frame->left) + frame->right) / 2;
        const std::int64_t cy = (std::int64_t(frame->top) + frame->bottom) / 2;
        for (const auto& m : *monitors) {
          if (cx >= m.position.x && cx < m.position.x + std::int64_t(m.size.width) &&
              cy >= m.position.y && cy < m.position.y + std::int64_t(m.size.height)) {
            return shell::PhysicalRect{m.position, m.size};
          }
        }
      }
    }
  }
  auto primary = app.primary_monitor();
  if (primary && *primary) return shell::PhysicalRect{(*primary)->position, (*primary)->size};
  return std::nullopt;
}

void centre_for_show(const shell::AppHandle& app, const shell::Window& window,
                     std::optional<std::uint64_t> previous) {
  auto area = monitor_rect(app, previous);
  if (!area) {
    TAVIO_LOG_FIELDS(log::Level::warn, kOverlayTarget, ({{"e", "no monitor"}}),
                     "centering failed, continuing");
    return;
  }
  auto size = window.outer_size();
  if (!size) {
    TAVIO_LOG_FIELDS(log::Level::warn, kOverlayTarget,
                     ({{"e", window_error("outer_size", size.error()).display()}}),
                     "centering failed, continuing");
    return;
  }
  auto placed = window.set_position(center_in_rect(*area, size->width, size->height));
  if (!placed) {
    TAVIO_LOG_FIELDS(log::Level::warn, kOverlayTarget,
                     ({{"e", window_error("set_position", placed.error()).display()}}),
                     "centering failed, continuing");
  }
}

}  // namespace

shell::PhysicalPosition center_in_rect(const shell::PhysicalRect& area, std::uint32_t width,
                                       std::uint32_t height) {
  const std::int64_t free_x = std::max<std::int64_t>(std::int64_t(area.size.width) - width, 0);
  const std::int64_t free_y = std::max<std::int64_t>(std::int64_t(area.size.height) - height, 0);
  return {static_cast<std::int32_t>(area.position.x + free_x / 2),
          static_cast<std::int32_t>(area.position.y + free_y / 2)};
}

RpaResult<> show_overlay(const shell::AppHandle& app) {
  auto window = app.get_window(kOverlayLabel);
  if (!window) return std::unexpected(RpaError::platform("overlay window not found"));
  auto visible = window->is_visible();
  if (!visible) return std::unexpected(window_error("is_visible", visible.error()));
  if (*visible) {
    if (auto focused = window->set_focus(); !focused) {
      return std::unexpected(window_error("set_focus", focused.error()));
    }
    (void)app.emit_to(kOverlayLabel, "overlay-shown", nullptr);
    return {};
  }
  const auto previous = active_window(app);
  if (auto state = app.try_state<OverlayState>()) state->save_foreground(previous);
  if (!previous) TAVIO_DEBUG(kOverlayTarget, "save: no foreground window \u2014 cleared prior stash");
  centre_for_show(app, *window, previous);
  auto rollback = [&](RpaError error) -> RpaResult<> {
    (void)window->hide();
    restore_foreground(app);
    return std::unexpected(std::move(error));
  };
  if (auto shown = window->show(); !shown) return rollback(window_error("show", shown.error()));
  if (auto focused = window->set_focus(); !focused) {
    return rollback(window_error("set_focus", focused.error()));
  }
  (void)app.emit_to(kOverlayLabel, "overlay-shown", nullptr);
  return {};
}

RpaResult<> hide_overlay(const shell::AppHandle& app) {
  auto window = app.get_window(kOverlayLabel);
  if (!window) return std::unexpected(RpaError::platform("overlay window not found"));
  auto focused = window->is_focused();
  const bool had_foreground = focused && *focused;
  if (auto hidden = window->hide(); !hidden) {
    return std::unexpected(window_error("hide", hidden.error()));
  }
  // Still in front: the window from before the show comes back. The user already moved on:
  // the focus stays where the user put it.
  if (had_foreground) {
    restore_foreground(app);
  } else {
    clear_foreground(app);
  }
  (void)app.emit_to(kOverlayLabel, "overlay-hidden", nullptr);
  return {};
}

RpaResult<> show_for_agent(const shell::AppHandle& app) {
  TAVIO_INFO(kOverlayTarget, "show_for_agent: enter");
  auto window = app.get_window(kOverlayLabel);
  if (!window) return std::unexpected(RpaError::platform("overlay window not found"));
  if (auto shown = window->show(); !shown) {
    return std::unexpected(window_error("show", shown.error()));
  }
  TAVIO_INFO(kOverlayTarget, "show_for_agent: shown");
  if (auto focused = window->set_focus(); !focused) {
    return std::unexpected(window_error("set_focus", focused.error()));
  }
  TAVIO_INFO(kOverlayTarget, "show_for_agent: exit");
  return {};
}

void init_panel(const shell::AppHandle& app) {
  auto window = app.get_window(kOverlayLabel);
  if (!window) {
    TAVIO_WARN(kOverlayTarget, "Overlay window not found during Windows panel init");
    return;
  }
  // A tool panel: no taskbar entry.
  if (auto styled = window->set_skip_taskbar(true); !styled) {
    TAVIO_LOG_FIELDS(log::Level::error, kOverlayTarget,
                     ({{"e", window_error("skip_taskbar", styled.error()).display()}}),
                     "apply_panel_styles failed");
  }
  auto installed = window->on_window_event([app](const shell::WindowEvent& event) {
    const auto* focus = std::get_if<shell::window_events::Focused>(&event);
    if (focus != nullptr && !focus->focused) on_overlay_blur(app);
  });
  if (!installed) {
    TAVIO_LOG_FIELDS(log::Level::error, kOverlayTarget,
                     ({{"e", window_error("event handler", installed.error()).display()}}),
                     "init_panel failed to install the focus handler");
    return;
  }
  TAVIO_INFO(kOverlayTarget, "Overlay Windows panel initialized");
}

}  // namespace tavio::rpa
