#pragma once
// "element_click", "element_type" and "element_set_value": act on an element a search stored
// under a handle, through its own action (invoke, set value) where it offers one, else with
// synthetic input aimed at its rectangle after its window is brought to the front.

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "platform/uia/clock.h"
#include "plugins/rpa/commands/click_point.h"
#include "plugins/rpa/platform/backends.h"
#include "shell/call.h"

namespace tavio::rpa {

boost::asio::awaitable<void> element_click_command(shell::Call call);
boost::asio::awaitable<void> element_type_command(shell::Call call);
boost::asio::awaitable<void> element_set_value_command(shell::Call call);

// The shared steps of the fall-backs.
RpaResult<> ensure_element_window_foreground(ScreenBackend& screen, platform::uia::Clock& clock,
                                             std::optional<std::uint64_t> source_window);
// Typing waits, briefly, until the element holds the keyboard focus it was given, and refuses
// where it never does: the keys would go to whatever has it. A click that gives the focus lands
// only where `aim` finds the element's own window on top.
RpaResult<> focus_element_for_text(ElementActions& actions, InputBackend& input,
                                   platform::uia::Clock& clock,
                                   const platform::uia::Element& element, std::uint64_t handle,
                                   bool try_set_focus, bool allow_click_fallback,
                                   const ClickAim& aim = {});
RpaResult<CursorPosition> rect_center(const BoundingRect& rect);

}  // namespace tavio::rpa
