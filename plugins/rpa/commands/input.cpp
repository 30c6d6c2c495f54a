/*
 * Turns page calls for the mouse, the keyboard, scrolling and waiting into operations on an input
 * backend. Each command coroutine takes its arguments one by one, ends at the first that fails,
 * and packs the values into a step; run_input hands that step to the session-bound frame together
 * with a backend made for this one call. The run_* functions hold the value checks, so a caller
 * that already has a backend can use them directly. Waiting needs no backend: it checks the
 * session itself and suspends on a timer.
 */
#include "plugins/rpa/commands/input.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/unicode_case.h"
#include "base/utf8.h"
#include "plugins/rpa/lib/command_frame.h"
#include "plugins/rpa/lib/int_args.h"
#include "plugins/rpa/lib/take_arg.h"
#include "plugins/rpa/platform/rpa_platform.h"
#include "plugins/rpa/types/records_json.h"
#include "runtime/cancellation_token.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace tavio::rpa {
namespace {

// A command has to answer with a JSON value even where the operation has none, so success becomes
// an explicit null; an error passes on unchanged.
CommandResult null_or_input_error(const RpaResult<>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return nlohmann::ordered_json(nullptr);
}

// Lets the trace tell a missing value from an empty one: the first gives None, the second
// Some("").
std::string debug_form(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

// Decodes nothing itself: runs `step` with a fresh backend in the session-bound frame.
template <typename Step>
boost::asio::awaitable<void> run_input(shell::Call call, std::string session_id,
                                       std::optional<CommandTrace> trace, bool pauses,
                                       Step step) {
  // State and platform are looked up while `call` is still whole; the last statement moves it into
  // the frame.
  auto state = session_state_of(call);
  if (!state) co_return;
  auto platform = platform_of(call);
  if (!platform) co_return;
  SessionBoundCall spec{std::move(session_id), std::move(trace), true, std::nullopt, nullptr};
  // Steps that sleep between their inputs (click, drag, hold_key) run on the pausing pool, so
  // their sleeps do not tie up a thread elsewhere. For the other commands the pool stays null.
  if (pauses) spec.pool = platform->pausing_pool.get();
  BlockingBody body = [platform, step = std::move(step)](BlockingContext&) mutable -> CommandResult {
    // The backend belongs to the body and is destroyed once the step has returned, so a step must
    // not keep the reference it gets.
    auto input = new_input_backend(*platform);
    return step(*input);
  };
  co_await run_session_bound(std::move(call), std::move(state), std::move(spec), std::move(body));
}

}  // namespace

// An absent name and an empty one differ: the first means left, the second is refused like any
// unknown name. The error quotes the name as received, so "Right" gives "Unknown mouse button:
// Right".
RpaResult<MouseButton> parse_mouse_button(const std::optional<std::string>& button) {
  if (!button) return MouseButton::left;
  if (*button == "left") return MouseButton::left;
  if (*button == "right") return MouseButton::right;
  if (*button == "middle") return MouseButton::middle;
  return std::unexpected(RpaError::invalid_argument("Unknown mouse button: " + *button));
}

// The first wrong value decides the error: count, then the pair of coordinates, then the button.
// The modifier is not examined here but goes on to the backend, so a call with button "x" and
// modifier "AltGr" is answered with the button's error.
RpaResult<> run_click(InputBackend& input, std::optional<std::int32_t> x,
                      std::optional<std::int32_t> y, const std::optional<std::string>& button,
                      std::uint32_t count, const std::optional<std::string>& modifier) {
  if (count == 0) return std::unexpected(RpaError::invalid_argument("count must be greater than 0"));
  // The limit itself is allowed: 20 passes, 21 is refused.
  if (count > kMaxClickCount) {
    return std::unexpected(
        RpaError::invalid_argument(fmt::format("count must be at most {}", kMaxClickCount)));
  }
  // After this check x and y are both set or both empty, so testing x alone is enough below.
  if (x.has_value() != y.has_value()) {
    return std::unexpected(
        RpaError::invalid_argument("x and y must both be provided or both omitted"));
  }
  // Without a point the click lands where the cursor is now. A failure to read the cursor ends the
  // call before anything is pressed. click_command requires both coordinates, so this branch
  // serves direct callers. It must come before the dereference of x and y at the end.
  if (!x) {
    auto at = input.cursor_position();
    if (!at) return std::unexpected(at.error());
    x = at->x;
    y = at->y;
  }
  auto parsed = parse_mouse_button(button);
  if (!parsed) return std::unexpected(parsed.error());
  return input.click(*x, *y, *parsed, count, modifier);
}

RpaResult<> run_drag(InputBackend& input, std::int32_t start_x, std::int32_t start_y,
                     std::int32_t end_x, std::int32_t end_y,
                     const std::optional<std::string>& button) {
  auto parsed = parse_mouse_button(button);
  if (!parsed) return std::unexpected(parsed.error());
  return input.drag(start_x, start_y, end_x, end_y, *parsed);
}

// `button` is a plain string and becomes a filled optional, so the default of left cannot apply
// here. The state goes on as raw text for the backend to judge, after the button: "x" with state
// "y" reports the button.
RpaResult<> run_mouse_button(InputBackend& input, const std::string& button,
                             const std::string& state) {
  auto parsed = parse_mouse_button(button);
  if (!parsed) return std::unexpected(parsed.error());
  return input.mouse_button(*parsed, state);
}

// Amount is checked first, then the pair of coordinates, then the direction: "sideways" with
// amount -5 reports the amount. Unlike in run_click, a missing point is not filled in from the
// cursor; the empty values go on to the backend.
RpaResult<> run_scroll(InputBackend& input, const std::string& direction, std::int32_t amount,
                       std::optional<std::int32_t> x, std::optional<std::int32_t> y,
                       const std::optional<std::string>& modifier) {
  // The direction carries the sign, so the amount has to be positive. Up by 3, for example,
  // reaches the simulated device as a vertical wheel step of -3.
  if (amount <= 0) return std::unexpected(RpaError::invalid_argument("amount must be greater than 0"));
  if (x.has_value() != y.has_value()) {
    return std::unexpected(
        RpaError::invalid_argument("x and y must both be provided or both omitted"));
  }
  // Case is ignored here, unlike for button names, but blanks are not trimmed: "UP" matches and "
  // up" does not. The error quotes the lowered form, so "SIDEWAYS" is reported as "sideways".
  const std::string lower = unicode::to_lower_full(direction);
  // Has no value yet: each branch below sets it or returns, and a new branch must do the same.
  ScrollDirection parsed;
  if (lower == "up") {
    parsed = ScrollDirection::up;
  } else if (lower == "down") {
    parsed = ScrollDirection::down;
  } else if (lower == "left") {
    parsed = ScrollDirection::left;
  } else if (lower == "right") {
    parsed = ScrollDirection::right;
  } else {
    return std::unexpected(RpaError::invalid_argument("Unknown scroll direction: " + lower));
  }
  return input.scroll(parsed, amount, x, y, modifier);
}

RpaResult<> run_type_text(InputBackend& input, const std::string& text) {
  if (text.empty()) return std::unexpected(RpaError::invalid_argument("text must not be empty"));
  return input.type_text(text);
}

// Goes over the text twice, first to count its characters for the error message, then to send it
// in slices. 100 ASCII characters go out as 40, 40 and 20. The first check follows the first
// batch, so the element must already have the focus when this is called.
RpaResult<> run_type_text_while_focused(InputBackend& input, const std::string& text,
                                        const FocusHeld& focus_held) {
  if (text.empty()) return std::unexpected(RpaError::invalid_argument("text must not be empty"));
  std::size_t total = 0;
  for (std::size_t at = 0; at < text.size(); ++total) {
    // Counts UTF-8 sequences, not bytes, so "é" is one character. The minimum of 1 guarantees
    // progress: a length of 0 would leave `at` in place and the loop would not end.
    at += std::max<std::size_t>(utf8::sequence_at(text, at).length, 1);
  }
  std::size_t sent = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    std::size_t count = 0;
    // Advances exactly as the counting loop does, so `sent` reaches `total` at the end and no cut
    // falls inside a multi-byte character.
    while (at < text.size() && count < kTypingBatch) {
      at += std::max<std::size_t>(utf8::sequence_at(text, at).length, 1);
      ++count;
    }
    // A failed send returns the backend's own error as it is, without the count of characters sent
    // so far.
    if (auto typed = input.type_text(text.substr(from, at - from)); !typed) return typed;
    sent += count;
    // Asked after the last batch too, since those keys may also have gone elsewhere: 40 of 40 sent
    // can still end in an error.
    auto held = focus_held();
    // An application busy with the keys may leave a check unanswered: nothing more is sent
    // until it answers.
    for (int asked = 1;
         !held && held.error().kind() == RpaError::Kind::timeout && asked < kFocusAsks; ++asked) {
      // The ask before the loop counts as the first, so a limit of 4 allows three repeats. Three
      // timeouts followed by true let the typing go on; an error of another kind is not asked
      // again.
      held = focus_held();
    }
    // `held` has two layers, whether the check was answered and what it said. Only an answered
    // true leads to the next batch.
    if (held && *held) continue;
    const std::string why = held ? "the keyboard focus left the element"
                                 : "the keyboard focus could not be confirmed (" +
                                       held.error().display() + ")";
    const std::string rest = sent < total ? " and the rest was not" : "";
    // `count` is the size of the batch just sent, the only one without a confirming check; each
    // earlier batch was followed by a check that said true.
    return std::unexpected(RpaError::platform(fmt::format(
        "{} while typing: {} of {} characters were sent (the last {} perhaps to another "
        "window){}",
        why, sent, total, count, rest)));
  }
  return {};
}

// Remembers which window gets the keys at this moment, so it has to be called while the element
// has the focus, before typing. The returned check copies the element and shares the window
// system, but holds `actions` by reference: that object must outlive the check.
FocusHeld focus_kept_on(const RpaPlatform& platform, ElementActions& actions,
                        const platform::uia::Element& element, std::uint64_t handle) {
  std::shared_ptr<platform::uia::WindowSystem> windows = platform.uia.windows;
  std::optional<platform::uia::WindowHandle> active;
  // Without a window system, or when it cannot name the window, `active` stays empty and the check
  // relies on the element's answer alone.
  if (windows) {
    if (auto now = windows->key_focus()) active = *now;
  }
  return [windows, active, &actions, element, handle]() -> RpaResult<bool> {
    // Another window settles the matter without asking the element. The same window proves too
    // little, because the focus may have moved to a different element inside it, so the element is
    // asked as well.
    if (windows && active) {
      auto now = windows->key_focus();
      if (!now) return std::unexpected(RpaError::platform(now.error()));
      if (*now != *active) return false;
    }
    return actions.has_keyboard_focus(element, handle);
  };
}

// Only the empty chord is refused here; key names are left to the backend. A chord of one blank
// passes this check and is then refused as an unknown key name.
RpaResult<> run_press_key(InputBackend& input, const std::string& chord) {
  if (chord.empty()) return std::unexpected(RpaError::invalid_argument("chord must not be empty"));
  return input.press_key(chord);
}

// A duration of 0 is valid and means a press followed by a release. 10000 is the longest hold,
// 10001 is refused.
RpaResult<> run_hold_key(InputBackend& input, const std::string& key, std::uint64_t duration_ms) {
  if (key.empty()) return std::unexpected(RpaError::invalid_argument("key must not be empty"));
  if (duration_ms > kMaxHoldMs) {
    return std::unexpected(
        RpaError::invalid_argument(fmt::format("durationMs must be at most {}", kMaxHoldMs)));
  }
  return input.hold_key(key, duration_ms);
}

boost::asio::awaitable<void> click_command(shell::Call call) {
  std::string session_id;
  std::int32_t x = 0, y = 0;
  std::optional<std::string> button, modifier;
  std::optional<std::uint32_t> count;
  if (!take(call, call.arg<std::string>("sessionId"), session_id)) co_return;
  if (!take(call, int_arg<std::int32_t>(call, "x"), x)) co_return;
  if (!take(call, int_arg<std::int32_t>(call, "y"), y)) co_return;
  if (!take(call, call.optional_arg<std::string>("button"), button)) co_return;
  if (!take(call, optional_int_arg<std::uint32_t>(call, "count"), count)) co_return;
  if (!take(call, call.optional_arg<std::string>("modifier"), modifier)) co_return;
  // Shows the button as received: a missing one is traced as None although left is clicked. Count
  // and modifier are not traced.
  CommandTrace trace{"click",
                     {{"x", std::to_string(x)}, {"y", std::to_string(y)},
                      {"button", debug_form(button)}}};
  // The step owns copies because this function's locals are moved on below. Only a missing count
  // becomes 1; an explicit 0 stays 0 and is refused by run_click.
  auto step = [x, y, button, count = count.value_or(1), modifier](InputBackend& input) {
    return null_or_input_error(run_click(input, x, y, button, count, modifier));
  };
  co_await run_input(std::move(call), std::move(session_id), std::move(trace), true,
                     std::move(step));
}

boost::asio::awaitable<void> move_mouse_command(shell::Call call) {
  std::string session_id;
  std::int32_t x = 0, y = 0;
  if (!take(call, call.arg<std::string>("sessionId"), session_id)) co_return;
  if (!take(call, int_arg<std::int32_t>(call, "x"), x)) co_return;
  if (!take(call, int_arg<std::int32_t>(call, "y"), y)) co_return;
  CommandTrace trace{"move_mouse", {{"x", std::to_string(x)}, {"y", std::to_string(y)}}};
  // Calls the backend without a value check, so negative coordinates go through; the simulated
  // device gets -5,7 as a move to 0,7.
  auto step = [x, y](InputBackend& input) { return null_or_input_error(input.move_mouse(x, y)); };
  co_await run_input(std::move(call), std::move(session_id), std::move(trace), false,
                     std::move(step));
}

boost::asio::awaitable<void> drag_command(shell::Call call) {
  std::string session_id;
  std::int32_t start_x = 0, start_y = 0, end_x = 0, end_y = 0;
  std::optional<std::string> button;
  if (!take(call, call.arg<std::string>("sessionId"), session_id)) co_return;
  if (!take(call, int_arg<std::int32_t>(call, "startX"), start_x)) co_return;
  if (!take(call, int_arg<std::int32_t>(call, "startY"), start_y)) co_return;
  if (!take(call, int_arg<std::int32_t>(call, "endX"), end_x)) co_return;
  if (!take(call, int_arg<std::int32_t>(call, "endY"), end_y)) co_return;
  if (!take(call, call.optional_arg<std::string>("button"), button)) co_return;
  auto step = [=](InputBackend& input) {
    return null_or_input_error(run_drag(input, start_x, start_y, end_x, end_y, button));
  };
  co_await run_input(std::move(call), std::move(session_id), std::nullopt, true, std::move(step));
}

// Here the button is required: null is refused as an invalid argument, where click and drag would
// read it as left. A button pressed by this command stays down after the call.
boost::asio::awaitable<void> mouse_button_command(shell::Call call) {
  std::string session_id, button, button_state;
  if (!take(call, call.arg<std::string>("sessionId"), session_id)) co_return;
  if (!take(call, call.arg<std::string>("button"), button)) co_return;
  if (!take(call, call.arg<std::string>("buttonState"), button_state)) co_return;
  auto step = [button, button_state](InputBackend& input) {
    return null_or_input_error(run_mouse_button(input, button, button_state));
  };
  co_await run_input(std::move(call), std::move(session_id), std::nullopt, false,
                     std::move(step));
}

boost::asio::awaitable<void> cursor_position_command(shell::Call call) {
  std::string session_id;
  if (!take(call, call.arg<std::string>("sessionId"), session_id)) co_return;
  // The return type is spelled out because the two returns have different types, which a lambda
  // cannot deduce.
  auto step = [](InputBackend& input) -> CommandResult {
    auto at = input.cursor_position();
    if (!at) return std::unexpected(at.error());
    return serialize(*at);
  };
  co_await run_input(std::move(call), std::move(session_id), std::nullopt, false,
                     std::move(step));
}

boost::asio::awaitable<void> scroll_command(shell::Call call) {
  std::string session_id, direction;
  std::int32_t amount = 0;
  std::optional<std::int32_t> x, y;
  std::optional<std::string> modifier;
  if (!take(call, call.arg<std::string>("sessionId"), session_id)) co_return;
  if (!take(call, call.arg<std::string>("direction"), direction)) co_return;
  if (!take(call, int_arg<std::int32_t>(call, "amount"), amount)) co_return;
  // A null coordinate counts as absent, so x 10 with y null gets past these lines and is refused
  // in run_scroll.
  if (!take(call, optional_int_arg<std::int32_t>(call, "x"), x)) co_return;
  if (!take(call, optional_int_arg<std::int32_t>(call, "y"), y)) co_return;
  if (!take(call, call.optional_arg<std::string>("modifier"), modifier)) co_return;
  auto step = [=](InputBackend& input) {
    return null_or_input_error(run_scroll(input, direction, amount, x, y, modifier));
  };
  co_await run_input(std::move(call), std::move(session_id), std::nullopt, false,
                     std::move(step));
}

boost::asio::awaitable<void> type_text_command(shell::Call call) {
  std::string session_id, text;
  if (!take(call, call.arg<std::string>("sessionId"), session_id)) co_return;
  if (!take(call, call.arg<std::string>("text"), text)) co_return;
  // Traces the length in place of the text, so what is typed does not show up in the trace. The
  // length is in bytes: "é" gives 2.
  CommandTrace trace{"type_text", {{"len", std::to_string(text.size())}}};
  auto step = [text](InputBackend& input) { return null_or_input_error(run_type_text(input, text)); };
  co_await run_input(std::move(call), std::move(session_id), std::move(trace), false,
                     std::move(step));
}

boost::asio::awaitable<void> press_key_command(shell::Call call) {
  std::string session_id, chord;
  if (!take(call, call.arg<std::string>("sessionId"), session_id)) co_return;
  if (!take(call, call.arg<std::string>("chord"), chord)) co_return;
  auto step = [chord](InputBackend& input) { return null_or_input_error(run_press_key(input, chord)); };
  co_await run_input(std::move(call), std::move(session_id), std::nullopt, false,
                     std::move(step));
}

boost::asio::awaitable<void> hold_key_command(shell::Call call) {
  std::string session_id, key;
  std::uint64_t duration_ms = 0;
  if (!take(call, call.arg<std::string>("sessionId"), session_id)) co_return;
  if (!take(call, call.arg<std::string>("key"), key)) co_return;
  if (!take(call, int_arg<std::uint64_t>(call, "durationMs"), duration_ms)) co_return;
  auto step = [key, duration_ms](InputBackend& input) {
    return null_or_input_error(run_hold_key(input, key, duration_ms));
  };
  co_await run_input(std::move(call), std::move(session_id), std::nullopt, true, std::move(step));
}

// Suspends the coroutine and blocks no thread, which is why waits may be far longer than holds.
// The session is checked before the limit: an unknown session with too long a duration is told
// about the session.
boost::asio::awaitable<void> wait_command(shell::Call call) {
  std::string session_id;
  std::uint64_t duration_ms = 0;
  if (!take(call, call.arg<std::string>("sessionId"), session_id)) co_return;
  if (!take(call, int_arg<std::uint64_t>(call, "durationMs"), duration_ms)) co_return;
  auto state = session_state_of(call);
  if (!state) co_return;
  auto checked = co_await validate_session_async(*state, session_id);
  if (!checked) {
    answer(call, std::unexpected(checked.error()));
    co_return;
  }
  if (duration_ms > kMaxWaitMs) {
    answer(call, std::unexpected(RpaError::invalid_argument(
                     fmt::format("durationMs must be at most {}", kMaxWaitMs))));
    co_return;
  }
  // The program waits for this answer before it ends: leaving cuts the wait short.
  const runtime::CancellationToken leaving = call.app.leaving();
  auto woke = co_await runtime::select(runtime::after(std::chrono::milliseconds(duration_ms)),
                                       runtime::on(leaving));
  // The index follows the order of the arguments to select: 0 is the timer, 1 the exit. Swapping
  // them would turn finished waits into errors.
  if (woke.index() == 1) {
    answer(call, std::unexpected(RpaError::internal("wait stopped: the program is exiting")));
    co_return;
  }
  answer(call, nlohmann::ordered_json(nullptr));
}

}  // namespace tavio::rpa
