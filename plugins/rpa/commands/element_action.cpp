#include "plugins/rpa/commands/element_action.h"

#include "base/log.h"
#include "base/utf8.h"
#include "plugins/rpa/commands/click_point.h"
#include "plugins/rpa/commands/input.h"
#include "plugins/rpa/commands/typed_readback.h"
#include "plugins/rpa/lib/command_frame.h"
#include "plugins/rpa/lib/int_args.h"
#include "plugins/rpa/lib/take_arg.h"
#include "plugins/rpa/platform/input_backend.h"
#include "plugins/rpa/platform/rpa_platform.h"

namespace tavio::rpa {
namespace {

constexpr std::string_view kEmptyRect =
    "element bounding rect is empty \u2014 cannot resolve to coordinates";
constexpr std::string_view kNotShown =
    "element is not shown (hidden, off-screen or on a tab behind another) \u2014 refusing to "
    "act on it";
constexpr std::string_view kValueNotTaken =
    "element_set_value: the element does not hold the value after setting and typing it";
constexpr std::string_view kNotConfirmed =
    "element_set_value: the element's application did not answer in time \u2014 the value could "
    "not be confirmed (it may still be set once the application goes on)";
constexpr std::string_view kNoAnswer =
    "the element's application does not answer \u2014 refusing to act on it";

// A control may answer a change as done and hold what it held: it is read back a few times,
// as the application may show the change a moment later.
constexpr int kValueReadBacks = 6;
constexpr std::chrono::milliseconds kValueReadBackPause{50};

// What reading the element's text back says of a value just set or typed.
enum class ReadBack : std::uint8_t {
  held,
  // Its text cannot be read, or it is known to read empty whatever it holds (a GTK 4 entry):
  // no proof either way.
  unreadable,
  unanswered,  // its application did not answer the read
  empty,       // it holds no text: the control's own answer
  other,       // it holds some other text
};

RpaResult<ReadBack> read_back(ElementActions& actions, platform::uia::Clock& clock,
                              const platform::uia::Element& element, std::uint64_t handle,
                              const std::string& value) {
  const bool hidden = actions.hides_its_text(element);
  ReadBack last = ReadBack::unreadable;
  for (int attempt = 0; attempt < kValueReadBacks; ++attempt) {
    if (attempt > 0) clock.sleep(kValueReadBackPause);
    auto held = actions.value(element, handle);
    if (!held) {
      if (held.error().kind() == RpaError::Kind::element_stale)
        return std::unexpected(held.error());
      if (held.error().kind() == RpaError::Kind::timeout) return ReadBack::unanswered;
      return ReadBack::unreadable;
    }
    if (*held == value) {
      if (value.empty() || !actions.rejects_its_text(element)) return ReadBack::held;
      last = ReadBack::other;
    } else if (!held->empty()) {
      last = ReadBack::other;
    } else {
      last = hidden ? ReadBack::unreadable : ReadBack::empty;
    }
  }
  return last;
}

void log_unreadable(std::uint64_t handle) {
  TAVIO_INFO("rpa::element_action",
             "element_set_value: the value of element {} could not be read back; answered as set",
             handle);
}

// The keyboard focus may come a moment after it was given: typing waits for it this long.
constexpr int kFocusChecks = 10;
constexpr std::chrono::milliseconds kFocusCheckPause{30};

// Whether the element holds the keyboard focus within the wait; true where its state cannot be
// read (nothing to tell).
RpaResult<bool> takes_focus(ElementActions& actions, platform::uia::Clock& clock,
                            const platform::uia::Element& element, std::uint64_t handle) {
  for (int check = 0; check < kFocusChecks; ++check) {
    if (check > 0) clock.sleep(kFocusCheckPause);
    auto focused = actions.has_keyboard_focus(element, handle);
    if (!focused) {
      if (focused.error().kind() == RpaError::Kind::element_stale)
        return std::unexpected(focused.error());
      return true;
    }
    if (*focused) return true;
  }
  return false;
}

constexpr std::string_view kNoFocus =
    "the element did not take the keyboard focus \u2014 refusing to type into another control";

// Acting on what the user cannot see writes where nobody looks: a hidden match is refused
// before anything moves. An element whose state cannot be read is acted on as before.
RpaResult<> require_shown(ElementActions& actions, const platform::uia::Element& element,
                          std::uint64_t handle) {
  auto shown = actions.is_shown(element, handle);
  if (!shown) {
    if (shown.error().kind() == RpaError::Kind::element_stale)
      return std::unexpected(shown.error());
    // Input for a hung application waits in its queue and lands whenever it goes on.
    if (shown.error().kind() == RpaError::Kind::timeout) {
      return std::unexpected(RpaError::timeout(std::string(kNoAnswer)));
    }
    return {};
  }
  if (!*shown) return std::unexpected(RpaError::invalid_argument(std::string(kNotShown)));
  return {};
}

// Selects the control's whole text and types the value over it (or deletes it); what it holds
// then. A control read as empty has nothing to select, and there the keys that select
// everything may take the focus elsewhere (a mail client's address field moves it to the
// addresses already entered, which then take the typing).
RpaResult<ReadBack> type_over(ElementActions& actions, InputBackend& input,
                              platform::uia::Clock& clock, const platform::uia::Element& element,
                              std::uint64_t handle, const std::string& value, bool read_empty) {
  if (!read_empty) {
    if (auto selected = run_press_key(input, "ctrl+a"); !selected) {
      return std::unexpected(selected.error());
    }
    // Where the keys select nothing the typing would be added to what is there; the text's own
    // selection is tried, and nothing comes of its refusal.
    if (auto whole = actions.select_whole_text(element, handle);
        !whole && whole.error().kind() == RpaError::Kind::element_stale) {
      return std::unexpected(whole.error());
    }
  }
  auto typed = value.empty() ? run_press_key(input, "backspace") : run_type_text(input, value);
  if (!typed) return std::unexpected(typed.error());
  return read_back(actions, clock, element, handle, value);
}

// A spreadsheet cell: Ctrl+A there selects every cell, and in the cell's editor it does not
// always take. Escape ends an edit under way (whose text the value replaces anyway), so the
// typing replaces the selected cell's whole text every time; Enter puts it in the cell, which
// only then reads it, and the selection Enter moved on is put back on the cell.
RpaResult<ReadBack> type_into_cell(ElementActions& actions, InputBackend& input,
                                   platform::uia::Clock& clock,
                                   const platform::uia::Element& element, std::uint64_t handle,
                                   const std::string& value) {
  if (auto ended = run_press_key(input, "escape"); !ended) return std::unexpected(ended.error());
  if (value.empty()) {
    if (auto cleared = run_press_key(input, "delete"); !cleared) {
      return std::unexpected(cleared.error());
    }
    return read_back(actions, clock, element, handle, value);
  }
  if (auto typed = run_type_text(input, value); !typed) return std::unexpected(typed.error());
  if (auto put = run_press_key(input, "enter"); !put) return std::unexpected(put.error());
  auto held = read_back(actions, clock, element, handle, value);
  if (auto back = actions.set_focus(element, handle);
      !back && back.error().kind() == RpaError::Kind::element_stale) {
    return std::unexpected(back.error());
  }
  return held;
}

// Where typed characters outside the layout are what the value lacks: the text as held now,
// with only those lost or changed.
std::optional<TypedReadBack> changed_on_the_way(ElementActions& actions,
                                                const platform::uia::Element& element,
                                                std::uint64_t handle, const std::string& value,
                                                std::u32string_view outside) {
  if (outside.empty()) return std::nullopt;
  auto held = actions.value(element, handle);
  if (!held) return std::nullopt;
  auto found = find_typed(U"", utf8::code_points(*held), utf8::code_points(value), outside);
  if (found.kind != TypedFinding::Kind::changed) return std::nullopt;
  return TypedReadBack{TypedReadBack::Kind::changed, std::move(found.changes)};
}

CommandResult not_confirmed() {
  return std::unexpected(RpaError::timeout(std::string(kNotConfirmed)));
}

CommandResult null_or(const RpaResult<>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return nlohmann::ordered_json(nullptr);
}

// What every body starts with: the element, its source window and what it offers.
struct Target {
  StoredElement stored;
  ElementPatterns patterns;
  std::unique_ptr<ElementActions> actions;
};

RpaResult<Target> look_up(const RpaPlatform& platform, BlockingContext& context,
                          std::uint64_t handle) {
  auto stored = lookup_element(*context.state, context.session_id, handle);
  if (!stored) return std::unexpected(stored.error());
  auto actions = new_element_actions(platform);
  auto patterns = actions->patterns(stored->element, handle);
  return Target{std::move(*stored), patterns, std::move(actions)};
}

// A click for the element is checked against the window on top at its point: the element's
// window (its search's) or its application's.
ClickAim aim_of(const RpaPlatform& platform, Target& target, std::uint64_t handle) {
  ClickAim aim;
  aim.owner.window = target.stored.source_window;
  if (auto pid = target.actions->process_id(target.stored.element, handle)) {
    aim.owner.process_id = *pid;
  }
  if (auto windows = platform.uia.windows) {
    aim.window_at = [windows](platform::uia::Point point) { return windows->window_at(point); };
  }
  return aim;
}

using Step = std::move_only_function<CommandResult(const RpaPlatform&, Target&)>;

boost::asio::awaitable<void> run_element_command(shell::Call call, std::string session_id,
                                                 std::uint64_t handle,
                                                 std::optional<RpaError> refusal, Step step) {
  auto state = session_state_of(call);
  if (!state) co_return;
  auto platform = platform_of(call);
  if (!platform) co_return;
  SessionBoundCall spec{std::move(session_id), std::nullopt, true, std::move(refusal),
                        platform->pausing_pool.get()};
  BlockingBody body = [platform, handle,
                       step = std::move(step)](BlockingContext& context) mutable -> CommandResult {
    auto target = look_up(*platform, context, handle);
    if (!target) return std::unexpected(target.error());
    if (auto shown = require_shown(*target->actions, target->stored.element, handle); !shown) {
      return std::unexpected(shown.error());
    }
    return step(*platform, *target);
  };
  co_await run_session_bound(std::move(call), std::move(state), std::move(spec), std::move(body));
}

struct HandleCall {
  std::string session_id;
  std::uint64_t handle = 0;
  std::string text;
};

bool decode(const shell::Call& call, std::string_view text_key, HandleCall& out) {
  if (!take(call, call.arg<std::string>("sessionId"), out.session_id)) return false;
  if (!take(call, int_arg<std::uint64_t>(call, "elementHandle"), out.handle)) return false;
  if (!text_key.empty() && !take(call, call.arg<std::string>(text_key), out.text)) return false;
  return true;
}

}  // namespace

RpaResult<> ensure_element_window_foreground(ScreenBackend& screen, platform::uia::Clock& clock,
                                             std::optional<std::uint64_t> source_window) {
  if (!source_window) {
    TAVIO_WARN("rpa::element_action",
               "cursor-driven action invoked on an element from a global find \u2014 skipping "
               "auto-foreground; click may land on the wrong window");
    return {};
  }
  if (auto focused = screen.focus_window(*source_window); !focused) return focused;
  clock.sleep(kSettlePause);
  return {};
}

RpaResult<CursorPosition> rect_center(const BoundingRect& rect) {
  if (rect.width <= 0 || rect.height <= 0) {
    return std::unexpected(RpaError::platform(std::string(kEmptyRect)));
  }
  return CursorPosition{rect.x + rect.width / 2, rect.y + rect.height / 2};
}

RpaResult<> focus_element_for_text(ElementActions& actions, InputBackend& input,
                                   platform::uia::Clock& clock,
                                   const platform::uia::Element& element, std::uint64_t handle,
                                   bool try_set_focus, bool allow_click_fallback,
                                   const ClickAim& aim) {
  // Where the keyboard focus already is, the typing goes as it is: asking for the focus again
  // or clicking (just after the caller's own click that makes a double click, which selects a
  // word) would change what the element holds.
  if (auto focused = actions.has_keyboard_focus(element, handle); focused && *focused) return {};
  bool given = false;  // answered as given, and not taken
  if (try_set_focus) {
    auto focused = actions.set_focus(element, handle);
    if (focused) {
      // Answered as given is not given: what has the focus would take the typing.
      auto taken = takes_focus(actions, clock, element, handle);
      if (!taken) return std::unexpected(taken.error());
      if (*taken) return {};
      given = true;
    } else if (focused.error().kind() == RpaError::Kind::element_stale) {
      return focused;
    }
  }
  if (!allow_click_fallback) {
    if (given) return std::unexpected(RpaError::platform(std::string(kNoFocus)));
    return std::unexpected(RpaError::invalid_argument(
        "element does not accept text input \u2014 refusing click-to-focus fallback"));
  }
  auto rect = actions.bounding_rect(element, handle);
  if (!rect) return std::unexpected(rect.error());
  if (auto centre = rect_center(*rect); !centre) return std::unexpected(centre.error());
  auto point = point_on_own_window(*rect, aim);
  if (!point) return std::unexpected(point.error());
  if (auto clicked = input.click(point->x, point->y, MouseButton::left, 1, std::nullopt);
      !clicked) {
    return clicked;
  }
  auto taken = takes_focus(actions, clock, element, handle);
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return std::unexpected(RpaError::platform(std::string(kNoFocus)));
  return {};
}

boost::asio::awaitable<void> element_click_command(shell::Call call) {
  HandleCall args;
  if (!decode(call, "", args)) co_return;
  const auto handle = args.handle;
  Step step = [handle](const RpaPlatform& platform, Target& target) -> CommandResult {
    const auto& element = target.stored.element;
    if (target.patterns.supports_invoke) return null_or(target.actions->invoke(element, handle));
    auto screen = new_screen_backend(platform);
    if (auto front = ensure_element_window_foreground(*screen, *platform.uia.clock,
                                                      target.stored.source_window);
        !front) {
      return std::unexpected(front.error());
    }
    auto rect = target.actions->bounding_rect(element, handle);
    if (!rect) return std::unexpected(rect.error());
    if (auto centre = rect_center(*rect); !centre) return std::unexpected(centre.error());
    auto point = point_on_own_window(*rect, aim_of(platform, target, handle));
    if (!point) return std::unexpected(point.error());
    auto input = new_input_backend(platform);
    return null_or(run_click(*input, point->x, point->y, std::nullopt, 1, std::nullopt));
  };
  co_await run_element_command(std::move(call), std::move(args.session_id), handle, std::nullopt,
                               std::move(step));
}

boost::asio::awaitable<void> element_type_command(shell::Call call) {
  HandleCall args;
  if (!decode(call, "text", args)) co_return;
  std::optional<RpaError> refusal;
  if (args.text.empty()) refusal = RpaError::invalid_argument("text must not be empty");
  const auto handle = args.handle;
  Step step = [handle, text = std::move(args.text)](const RpaPlatform& platform,
                                                    Target& target) -> CommandResult {
    auto input = new_input_backend(platform);
    auto screen = new_screen_backend(platform);
    if (auto front = ensure_element_window_foreground(*screen, *platform.uia.clock,
                                                      target.stored.source_window);
        !front) {
      return std::unexpected(front.error());
    }
    if (auto focused = focus_element_for_text(
            *target.actions, *input, *platform.uia.clock, target.stored.element, handle,
            target.patterns.supports_focus, target.patterns.supports_value,
            aim_of(platform, target, handle));
        !focused) {
      return std::unexpected(focused.error());
    }
    // Text on the layout's own keys needs no reading back.
    auto outside = input->outside_layout(text);
    if (!outside) return std::unexpected(outside.error());
    std::optional<std::u32string> before;
    if (!outside->empty()) {
      auto read = text_before_typing(*target.actions, target.stored.element, handle);
      if (!read) return std::unexpected(read.error());
      before = std::move(*read);
    }
    if (auto typed = run_type_text_while_focused(
            *input, text, focus_kept_on(platform, *target.actions, target.stored.element, handle));
        !typed) {
      return std::unexpected(typed.error());
    }
    if (outside->empty()) return nlohmann::ordered_json(nullptr);
    auto read = read_typed_back(*target.actions, *platform.uia.clock, target.stored.element, handle,
                                before, utf8::code_points(text), *outside);
    if (!read) return std::unexpected(read.error());
    return typed_answer("element_type", *read, *outside);
  };
  co_await run_element_command(std::move(call), std::move(args.session_id), handle,
                               std::move(refusal), std::move(step));
}

boost::asio::awaitable<void> element_set_value_command(shell::Call call) {
  HandleCall args;
  if (!decode(call, "value", args)) co_return;
  const auto handle = args.handle;
  Step step = [handle, value = std::move(args.text)](const RpaPlatform& platform,
                                                     Target& target) -> CommandResult {
    const auto& element = target.stored.element;
    auto& clock = *platform.uia.clock;
    const bool settable = target.patterns.supports_value;
    auto& actions = *target.actions;
    bool read_empty = false;
    if (settable) {
      if (auto set = actions.set_value(element, handle, value); !set) {
        if (set.error().kind() == RpaError::Kind::timeout) return not_confirmed();
        return std::unexpected(set.error());
      }
      auto held = read_back(actions, clock, element, handle, value);
      if (!held) return std::unexpected(held.error());
      switch (*held) {
        case ReadBack::held:
          return nlohmann::ordered_json(nullptr);
        case ReadBack::unanswered:
          return not_confirmed();
        // Unreadable is no proof that the set failed: typing again would only add the value.
        case ReadBack::unreadable:
          log_unreadable(handle);
          return nlohmann::ordered_json(nullptr);
        // Answered as set and left empty or holding something else: typed over.
        case ReadBack::empty:
          read_empty = true;
          break;
        case ReadBack::other:
          break;
      }
    }
    auto screen = new_screen_backend(platform);
    if (auto front = ensure_element_window_foreground(*screen, clock, target.stored.source_window);
        !front) {
      return std::unexpected(front.error());
    }
    auto input = new_input_backend(platform);
    if (auto focused = focus_element_for_text(actions, *input, clock, element, handle,
                                              target.patterns.supports_focus, settable,
                                              aim_of(platform, target, handle));
        !focused) {
      return std::unexpected(focused.error());
    }
    auto outside = input->outside_layout(value);
    if (!outside) return std::unexpected(outside.error());
    auto held = actions.is_spreadsheet_cell(element)
                    ? type_into_cell(actions, *input, clock, element, handle, value)
                    : type_over(actions, *input, clock, element, handle, value, read_empty);
    if (!held) return std::unexpected(held.error());
    if (*held == ReadBack::held) return nlohmann::ordered_json(nullptr);
    // An application that did not answer along the way may still take the keys sent to it.
    if (*held == ReadBack::unanswered || actions.saw_no_answer()) return not_confirmed();
    if (*held == ReadBack::unreadable) {
      log_unreadable(handle);
      if (outside->empty()) return nlohmann::ordered_json(nullptr);
      return typed_answer("element_set_value", {TypedReadBack::Kind::unreadable, {}}, *outside);
    }
    if (auto changed = changed_on_the_way(actions, element, handle, value, *outside)) {
      return typed_answer("element_set_value", *changed, *outside);
    }
    return std::unexpected(RpaError::platform(std::string(kValueNotTaken)));
  };
  co_await run_element_command(std::move(call), std::move(args.session_id), handle, std::nullopt,
                               std::move(step));
}

}  // namespace tavio::rpa
