#pragma once
// When the overlay shows and hides: the toggle of its shortcut (with a show deferred until the
// page has loaded its "/overlay" route), the hide on loss of focus, the enabled flag, and the
// agent-mode panel's entry and exit.

#include <string_view>

#include "plugins/rpa/overlay/overlay_state.h"
#include "plugins/rpa/platform/backends.h"
#include "shell/app_handle.h"
#include "shell/window_event.h"

namespace tavio::rpa {

inline constexpr std::string_view kOverlayRoute = "/overlay";

// The URL's path is exactly "/overlay" (query and fragment aside).
bool is_overlay_route(std::string_view url);

void toggle_overlay(const shell::AppHandle& app);
void on_overlay_page_load(const shell::AppHandle& app, std::string_view label,
                          const shell::PageLoad& load);
void show_overlay_if_enabled(const shell::AppHandle& app);
void on_overlay_blur(const shell::AppHandle& app);
// Hides the overlay and cancels a pending show; a failure is only logged.
void overlay_hide(const shell::AppHandle& app);
void overlay_set_enabled(OverlayState& state, bool enabled);

// Agent mode: OverlayNotAuthorized while disabled; the panel's show failing puts the geometry
// back.
RpaResult<> overlay_enter_agent_mode(const shell::AppHandle& app);
void overlay_exit_agent_mode(const shell::AppHandle& app);

}  // namespace tavio::rpa
