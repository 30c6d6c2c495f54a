/*
 * Decides when the overlay appears and how it is laid out in agent mode; the showing and hiding
 * themselves go through show_overlay, show_for_agent and hide_overlay. A toggle while the window
 * is on another page sets show_pending and navigates, and the finished load consumes that flag in
 * on_overlay_page_load and shows the window. The enabled flag is checked again at that point, so
 * switching it off in between drops the show. Agent mode stashes the window's geometry on entry
 * and puts it back on exit, and while it lasts a loss of focus does not hide the panel.
 */
#include "plugins/rpa/overlay/overlay_control.h"

#include "base/log.h"
#include "plugins/rpa/overlay/overlay_state.h"
#include "plugins/rpa/overlay/overlay_window.h"
#include "shell/origin.h"
#include "shell/window.h"

namespace tavio::rpa {
namespace {

// Agent panel: logical pixels, its bottom edge this far above the monitor's.
constexpr double kPanelWidth = 480;
constexpr double kPanelHeight = 104;
constexpr double kPanelGap = 16;
// Logical size for leaving agent mode when no geometry was stashed.
constexpr double kDefaultWidth = 680;
constexpr double kDefaultHeight = 180;

std::string_view path_of(std::string_view url) {
  auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  if (scheme != std::string_view::npos) {
    auto slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

// A missing window or a failed query counts as hidden.
bool window_visible(const shell::AppHandle& app) {
  auto window = app.get_window(kOverlayLabel);
  if (!window) return false;
  auto visible = window->is_visible();
  return visible && *visible;
}

void warn_failed(std::string_view message, const RpaError& error) {
  TAVIO_LOG_FIELDS(log::Level::warn, kOverlayTarget, ({{"error", error.display()}}), "{}",
                   message);
}

// Undoes a failed entry into agent mode. The stash is taken even when the window is gone, so old
// geometry does not linger and block the next stash.
void restore_overlay_geometry(const shell::AppHandle& app, OverlayState& state) {
  state.agent_mode.store(false);
  auto stashed = state.take_geometry();
  auto window = app.get_window(kOverlayLabel);
  if (!stashed || !window) return;
  (void)window->set_size(shell::PhysicalSize{stashed->width, stashed->height});
  (void)window->set_position(shell::PhysicalPosition{stashed->x, stashed->y});
}

}  // namespace

bool is_overlay_route(std::string_view url) { return path_of(url) == kOverlayRoute; }

void show_overlay_if_enabled(const shell::AppHandle& app) {
  auto state = app.try_state<OverlayState>();
  if (state && state->enabled.load()) {
    if (auto shown = show_overlay(app); !shown) warn_failed("overlay show failed", shown.error());
    return;
  }
  // A show refused here must not stay pending, or a later page load could bring the overlay up
  // unasked.
  if (state) state->show_pending.store(false);
  TAVIO_DEBUG(kOverlayTarget, "Overlay show ignored: overlay not enabled");
}

// The order of the tests matters: a visible overlay hides even while disabled, and a press during
// a deferred show cancels it instead of navigating again.
void toggle_overlay(const shell::AppHandle& app) {
  auto state = app.try_state<OverlayState>();
  if (window_visible(app)) {
    if (state) state->show_pending.store(false);
    if (auto hidden = hide_overlay(app); !hidden) warn_failed("overlay hide failed", hidden.error());
    return;
  }
  if (state && state->show_pending.load()) {
    state->show_pending.store(false);
    TAVIO_DEBUG(kOverlayTarget, "Overlay pending show cancelled by hotkey");
    return;
  }
  if (!state || !state->enabled.load()) {
    TAVIO_DEBUG(kOverlayTarget, "Overlay hotkey ignored: overlay not enabled");
    return;
  }
  auto window = app.get_window(kOverlayLabel);
  if (!window) {
    TAVIO_WARN(kOverlayTarget, "Overlay window not found during route enforcement");
    show_overlay_if_enabled(app);
    return;
  }
  auto url = window->url();
  if (!url) {
    TAVIO_LOG_FIELDS(log::Level::warn, kOverlayTarget, ({{"error", url.error().message()}}),
                     "Failed to read overlay URL before route enforcement");
    show_overlay_if_enabled(app);
    return;
  }
  // Already on the route, so there is no load to wait for.
  if (is_overlay_route(*url)) {
    state->show_pending.store(false);
    show_overlay_if_enabled(app);
    return;
  }
  // Set before navigating, so that a load finishing quickly already finds the show pending.
  state->show_pending.store(true);
  // Always the application's own page: the web view may have been led elsewhere, and the
  // overlay must never bring a foreign site's page up under our route.
  const std::string target = std::string(shell::kAppOrigin) + std::string(kOverlayRoute);
  if (auto started = window->navigate(target); !started) {
    // No load will follow to consume the flag, so it is cleared here.
    state->show_pending.store(false);
    TAVIO_LOG_FIELDS(log::Level::warn, kOverlayTarget,
                     ({{"error", started.error().message()}, {"route", std::string(kOverlayRoute)}}),
                     "Failed to enforce overlay route");
    show_overlay_if_enabled(app);
    return;
  }
  TAVIO_LOG_FIELDS(log::Level::debug, kOverlayTarget, ({{"route", std::string(kOverlayRoute)}}),
                   "Overlay show deferred until route finishes loading");
}

void on_overlay_page_load(const shell::AppHandle& app, std::string_view label,
                          const shell::PageLoad& load) {
  if (label != kOverlayLabel || load.phase != shell::PageLoad::Phase::finished) return;
  // Tested before the flag is taken: a load of some other page leaves the pending show for the
  // route's own load.
  if (!is_overlay_route(load.url)) return;
  auto state = app.try_state<OverlayState>();
  if (!state || !state->take_show_pending()) return;
  show_overlay_if_enabled(app);
}

void on_overlay_blur(const shell::AppHandle& app) {
  auto state = app.try_state<OverlayState>();
  if (!state || state->agent_mode.load()) return;
  // A blur while the window is hidden returns before the store below, so it does not cancel a show
  // still waiting for its page.
  if (!window_visible(app)) return;
  state->show_pending.store(false);
  if (auto hidden = hide_overlay(app); !hidden) warn_failed("blur hide failed", hidden.error());
}

void overlay_hide(const shell::AppHandle& app) {
  if (auto state = app.try_state<OverlayState>()) state->show_pending.store(false);
  if (auto hidden = hide_overlay(app); !hidden) warn_failed("overlay hide failed", hidden.error());
}

void overlay_set_enabled(OverlayState& state, bool enabled) {
  // The exchange reads and writes in one step, so concurrent setters each see the true previous
  // value and a change is logged once. The flag itself neither shows nor hides the window.
  const bool previous = state.enabled.exchange(enabled);
  if (previous == enabled) return;
  TAVIO_LOG_FIELDS(log::Level::info, kOverlayTarget,
                   ({{"prev", previous ? "true" : "false"}, {"enabled", enabled ? "true" : "false"}}),
                   "overlay_set_enabled");
}

RpaResult<> overlay_enter_agent_mode(const shell::AppHandle& app) {
  TAVIO_INFO(kOverlayTarget, "overlay_enter_agent_mode: enter");
  auto state = app.try_state<OverlayState>();
  if (!state || !state->enabled.load()) {
    return std::unexpected(RpaError::overlay_not_authorized());
  }
  auto window = app.get_window(kOverlayLabel);
  // Without the window there is no panel: agent mode is not entered and the caller hears so.
  if (!window) return std::unexpected(RpaError::platform("overlay window not found"));
  // Set before the window is touched, so a blur during the resize or the show does not hide the
  // panel.
  state->agent_mode.store(true);
  auto position = window->outer_position();
  auto size = window->inner_size();
  // Stashed only when both reads succeed, since half a geometry could not be put back. On a second
  // entry the earlier stash stays, so the panel's own size is not saved over it.
  if (position && size) {
    state->stash_geometry({position->x, position->y, size->width, size->height});
  }
  (void)window->set_size(shell::LogicalSize{kPanelWidth, kPanelHeight});
  if (auto primary = app.primary_monitor(); primary && *primary) {
    const auto& m = **primary;
    // Guards the divisions below against a zero or negative scale. At scale 1 on 1920 x 1080 the
    // panel lands at x = (1920 - 480) / 2 = 720 and y = 1080 - 104 - 16 = 960.
    const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
    (void)window->set_position(
        shell::LogicalPosition{(m.size.width / s - kPanelWidth) / 2,
                               m.size.height / s - kPanelHeight - kPanelGap});
  }
  if (auto shown = show_for_agent(app); !shown) {
    restore_overlay_geometry(app, *state);
    return shown;
  }
  TAVIO_INFO(kOverlayTarget, "overlay_enter_agent_mode: exit");
  return {};
}

void overlay_exit_agent_mode(const shell::AppHandle& app) {
  auto state = app.try_state<OverlayState>();
  if (state) state->agent_mode.store(false);
  // Hidden before the geometry changes, so the window is not seen jumping back to its old place.
  overlay_hide(app);
  std::optional<OverlayGeometry> stashed;
  if (state) stashed = state->take_geometry();
  auto window = app.get_window(kOverlayLabel);
  if (!window) return;
  if (stashed) {
    (void)window->set_size(shell::PhysicalSize{stashed->width, stashed->height});
    (void)window->set_position(shell::PhysicalPosition{stashed->x, stashed->y});
    return;
  }
  (void)window->set_size(shell::LogicalSize{kDefaultWidth, kDefaultHeight});
  (void)window->center();
}

}  // namespace tavio::rpa
