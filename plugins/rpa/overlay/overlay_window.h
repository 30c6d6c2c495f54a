#pragma once
// The overlay window (label "overlay", page route "/overlay") as the shell shows it: shown
// centred on the monitor the user worked on and handing the foreground back when hidden, the
// agent-mode panel at the bottom of the primary monitor, and the panel set-up at start.

#include <cstdint>
#include <string_view>

#include "plugins/rpa/platform/backends.h"
#include "shell/app_handle.h"
#include "shell/geometry.h"

namespace tavio::rpa {

inline constexpr std::string_view kOverlayLabel = "overlay";
inline constexpr std::string_view kOverlayTarget = "rpa::overlay";

// Shows the overlay (or focuses it when visible) and says "overlay-shown" to it. A failure
// after the show hides it again and gives the foreground back.
RpaResult<> show_overlay(const shell::AppHandle& app);
// Hides it; gives the foreground back when the overlay had it. Says "overlay-hidden".
RpaResult<> hide_overlay(const shell::AppHandle& app);
// The agent panel's show: no foreground bookkeeping, no centring, no event.
RpaResult<> show_for_agent(const shell::AppHandle& app);
// At application ready: no taskbar entry, and hidden when it loses the focus.
void init_panel(const shell::AppHandle& app);

// Top-left corner that centres width x height in `area` (the window at the area's corner when
// larger than it).
shell::PhysicalPosition center_in_rect(const shell::PhysicalRect& area, std::uint32_t width,
                                       std::uint32_t height);

}  // namespace tavio::rpa
