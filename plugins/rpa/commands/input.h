#pragma once
// The pointer, scroll, keyboard and wait commands, and the checking steps that the element
// commands and the batch runner share with them. A checking step checks its values in a fixed
// order, calls one InputBackend operation and returns its result unchanged.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "plugins/rpa/platform/backends.h"
#include "plugins/rpa/platform/rpa_platform.h"
#include "shell/call.h"

namespace tavio::rpa {

// Limits that keep one call from holding a thread (or the user's keyboard) for long.
inline constexpr std::uint32_t kMaxClickCount = 20;
inline constexpr std::uint64_t kMaxHoldMs = 10'000;
inline constexpr std::uint64_t kMaxWaitMs = 300'000;

// None: the left button. Names are compared exactly.
RpaResult<MouseButton> parse_mouse_button(const std::optional<std::string>& button);
RpaResult<> run_click(InputBackend& input, std::optional<std::int32_t> x,
                      std::optional<std::int32_t> y, const std::optional<std::string>& button,
                      std::uint32_t count, const std::optional<std::string>& modifier);
RpaResult<> run_drag(InputBackend& input, std::int32_t start_x, std::int32_t start_y,
                     std::int32_t end_x, std::int32_t end_y,
                     const std::optional<std::string>& button);
RpaResult<> run_mouse_button(InputBackend& input, const std::string& button,
                             const std::string& state);
RpaResult<> run_scroll(InputBackend& input, const std::string& direction, std::int32_t amount,
                       std::optional<std::int32_t> x, std::optional<std::int32_t> y,
                       const std::optional<std::string>& modifier);
RpaResult<> run_type_text(InputBackend& input, const std::string& text);
// Characters typed between two checks of the focus by run_type_text_while_focused.
inline constexpr std::size_t kTypingBatch = 40;
// How often a check the element's application left unanswered is asked before the typing ends.
inline constexpr int kFocusAsks = 4;
// Whether the element typed into still holds the keyboard focus.
using FocusHeld = std::function<RpaResult<bool>()>;
// Types `text` in batches of kTypingBatch characters, asking `focus_held` after each: synthetic
// keys go wherever the focus is when the server delivers them, so once the focus is found
// elsewhere nothing more is sent, and the answer says how many characters were (the last batch
// may have gone to the window that took the focus). A check that fails ends the typing too, and
// one left unanswered does after kFocusAsks asks.
RpaResult<> run_type_text_while_focused(InputBackend& input, const std::string& text,
                                        const FocusHeld& focus_held);
// The check of typing into `element`, which holds the focus now: the display server still
// sends keys to the window it sends them to now (which tells at once; a busy target reports
// its own focus only once it has caught up), and the element says it has the focus.
FocusHeld focus_kept_on(const RpaPlatform& platform, ElementActions& actions,
                        const platform::uia::Element& element, std::uint64_t handle);
RpaResult<> run_press_key(InputBackend& input, const std::string& chord);
RpaResult<> run_hold_key(InputBackend& input, const std::string& key, std::uint64_t duration_ms);

boost::asio::awaitable<void> click_command(shell::Call call);
boost::asio::awaitable<void> move_mouse_command(shell::Call call);
boost::asio::awaitable<void> drag_command(shell::Call call);
boost::asio::awaitable<void> mouse_button_command(shell::Call call);
boost::asio::awaitable<void> cursor_position_command(shell::Call call);
boost::asio::awaitable<void> scroll_command(shell::Call call);
boost::asio::awaitable<void> type_text_command(shell::Call call);
boost::asio::awaitable<void> press_key_command(shell::Call call);
boost::asio::awaitable<void> hold_key_command(shell::Call call);
boost::asio::awaitable<void> wait_command(shell::Call call);

}  // namespace tavio::rpa
