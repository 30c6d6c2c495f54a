/*
 * Plays decoded actions against the input and screen backends, collects a result per attempted
 * action and at most one image, and turns them into JSON. run_batch hands each action to
 * run_action, whose visitor answers with an Outcome; a filled error there ends the loop. run_batch
 * does not call check_batch, so a caller that wants those refusals has to ask for them first. The
 * stop check is shared by the loop, by Wait and by the delay before the automatic capture.
 */
#include "plugins/rpa/commands/batch/batch_runner.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/log.h"
#include "plugins/rpa/commands/input.h"
#include "plugins/rpa/types/records_json.h"

namespace tavio::rpa::batch {
namespace {

constexpr std::string_view kTrace = "rpa::cmd";

// What one action yields.
struct Outcome {
  std::optional<RpaError> error;
  std::optional<CursorPosition> cursor;
  std::optional<ScreenshotResult> image;
};

Outcome from(const RpaResult<>& result) {
  if (!result) return {result.error(), {}, {}};
  return {};
}

// Sleeps `total` in slices, asking `stop` before each; the reason when it said stop.
std::optional<RpaError> sleep_unless_stopped(BatchTools& tools, std::chrono::milliseconds total) {
  // Written by the callback and read after the sleep, so the reason from the check that ended it
  // is kept. Without a stop function the callback answers false each time.
  std::optional<RpaError> reason;
  const auto stopped = [&] {
    if (tools.stop) reason = tools.stop();
    return reason.has_value();
  };
  // The clock counts in a finer unit: the longest wait it can hold is still centuries.
  constexpr auto kLongest =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::uia::Duration::max() / 2);
  tools.clock.sleep_unless(std::min(total, kLongest), kStopCheckSlice, stopped);
  return reason;
}

Outcome run_action(const ToolAction& action, bool is_last, BatchTools& tools) {
  InputBackend& input = tools.input;
  // A local class cannot use the enclosing function's variables, so they travel as members.
  // std::visit needs an overload for each alternative: a new action type does not compile until it
  // is handled here.
  struct Runner {
    BatchTools& tools;
    InputBackend& input;
    bool is_last;

    Outcome operator()(const Click& a) const {
      return from(run_click(input, a.x, a.y, a.button.value_or("left"), a.count.value_or(1),
                            a.modifier_key));
    }
    Outcome operator()(const Drag& a) const {
      return from(input.drag(a.start_x, a.start_y, a.end_x, a.end_y, MouseButton::left));
    }
    Outcome operator()(const Move& a) const { return from(input.move_mouse(a.x, a.y)); }
    Outcome operator()(const Type& a) const { return from(run_type_text(input, a.text)); }
    Outcome operator()(const Key& a) const { return from(run_press_key(input, a.text)); }
    Outcome operator()(const Scroll& a) const {
      return from(run_scroll(input, a.direction, a.amount, a.x, a.y, a.modifier_key));
    }
    Outcome operator()(const MouseButtonAction& a) const {
      return from(run_mouse_button(input, a.button, a.state));
    }
    Outcome operator()(const HoldKey& a) const {
      auto ms = seconds_to_ms(a.seconds);
      if (!ms) return {ms.error(), {}, {}};
      return from(run_hold_key(input, a.text, *ms));
    }
    Outcome operator()(const Wait& a) const {
      auto ms = seconds_to_ms(a.seconds);
      if (!ms) return {ms.error(), {}, {}};
      // The count can reach 2^64 - 1, more than the signed milliseconds type holds; uncapped, it
      // could turn into a negative wait.
      const auto capped = std::min<std::uint64_t>(
          *ms, static_cast<std::uint64_t>(std::chrono::milliseconds::max().count()));
      return {sleep_unless_stopped(tools, std::chrono::milliseconds(capped)), {}, {}};
    }
    Outcome operator()(const Screenshot&) const {
      // An earlier screenshot succeeds without capturing: in screenshot, click the first entry
      // reports success and the image comes from the automatic capture.
      if (!is_last) return {};
      auto shot = tools.screen.screenshot();
      if (!shot) return {shot.error(), {}, {}};
      return {{}, {}, std::move(*shot)};
    }
    Outcome operator()(const CursorPositionAction&) const {
      auto at = input.cursor_position();
      if (!at) return {at.error(), {}, {}};
      return {{}, *at, {}};
    }
    Outcome operator()(const Zoom& a) const {
      auto shot = tools.screen.zoom(a.region);
      if (!shot) return {shot.error(), {}, {}};
      return {{}, {}, std::move(*shot)};
    }
    // The decoder and check_batch both let this action through, so the refusal comes at its turn:
    // in click, find_element the click has already been sent.
    Outcome operator()(const FindElement&) const {
      return {RpaError::invalid_argument(
                  "find_element must be invoked as a standalone tool, not within a batch"),
              {},
              {}};
    }
  };
  return std::visit(Runner{tools, input, is_last}, action);
}

}  // namespace

nlohmann::ordered_json serialize(const BatchResult& result) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto results = nlohmann::ordered_json::array();
  for (const auto& entry : result.results) {
    nlohmann::ordered_json one = nlohmann::ordered_json::object();
    one["success"] = entry.success;
    if (entry.error) one["error"] = *entry.error;
    if (entry.cursor_position) one["cursorPosition"] = rpa::serialize(*entry.cursor_position);
    results.push_back(std::move(one));
  }
  out["results"] = std::move(results);
  if (result.screenshot) out["screenshot"] = rpa::serialize(*result.screenshot);
  return out;
}

RpaResult<> check_batch(const std::vector<ToolAction>& actions) {
  if (actions.empty()) {
    return std::unexpected(RpaError::invalid_argument("actions array must not be empty"));
  }
  if (actions.size() > kMaxBatchActions) {
    return std::unexpected(RpaError::invalid_argument(
        fmt::format("batch size {} exceeds limit {}", actions.size(), kMaxBatchActions)));
  }
  // Leaves out the last action, where a Zoom is allowed: of three actions, indexes 0 and 1 are
  // tested.
  for (std::size_t i = 0; i + 1 < actions.size(); ++i) {
    if (std::holds_alternative<Zoom>(actions[i])) {
      return std::unexpected(
          RpaError::invalid_argument("zoom is not supported as an intermediate batch action"));
    }
  }
  return {};
}

RpaResult<std::uint64_t> seconds_to_ms(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) {
    return std::unexpected(RpaError::invalid_argument("seconds must be non-negative"));
  }
  // For example, 1.2345 s gives 1234 ms and 0.0004 s gives 0.
  const double ms = std::trunc(seconds * 1000.0);
  // 2^64 as a double; anything at or above it saturates.
  constexpr double kLimit = 18446744073709551616.0;
  // Has to precede the cast, since converting a double beyond the integer's range is undefined. It
  // also catches a product that overflowed to infinity, as 1e308 seconds does.
  if (ms >= kLimit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// BatchTools holds references, so the backends and the clock must outlive the call. An empty list
// skips the loop but still goes through the delay and the automatic capture.
BatchResult run_batch(std::vector<ToolAction> actions, BatchTools tools) {
  BatchResult out;
  out.results.reserve(actions.size());
  TAVIO_INFO(kTrace, "execute_batch: running actions");
  bool stopped = false;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const auto& action = actions[i];
    // Click, click pauses once; click, wait, click not at all. Pausing before the stop check lets
    // a stop that arrives meanwhile be seen before the action runs.
    if (i > 0 && !std::holds_alternative<Wait>(action) &&
        !std::holds_alternative<Wait>(actions[i - 1])) {
      tools.clock.sleep(kActionSpacing);
    }
    const bool is_last = i + 1 == actions.size();
    if (auto reason = tools.stop ? tools.stop() : std::nullopt) {
      // The action gets a failed entry although it never ran: a stop before the third of five
      // leaves two successes and one failure.
      out.results.push_back({false, reason->display(), {}});
      stopped = true;
      break;
    }
    TAVIO_LOG_FIELDS(log::Level::info, kTrace,
                     ({{"action", describe(action)}, {"is_last", is_last ? "true" : "false"}}),
                     "run_action: enter");
    auto outcome = run_action(action, is_last, tools);
    TAVIO_LOG_FIELDS(log::Level::info, kTrace, ({{"success", outcome.error ? "false" : "true"}}),
                     "run_action: exit");
    if (outcome.error) {
      out.results.push_back({false, outcome.error->display(), {}});
      // Asked again to tell an ordinary failure from a stop: after the first the automatic
      // screenshot is still taken, after the second it is not.
      stopped = tools.stop && tools.stop().has_value();
      break;
    }
    out.results.push_back({true, std::nullopt, outcome.cursor});
    if (outcome.image) out.screenshot = std::move(outcome.image);
  }
  TAVIO_INFO(kTrace, "execute_batch: actions done");
  if (out.screenshot || stopped) return out;
  // A stop during this delay adds no entry; the results stand and only the image is absent.
  if (sleep_unless_stopped(tools, kAutoScreenshotDelay)) return out;
  TAVIO_INFO(kTrace, "execute_batch: auto-screenshot");
  auto shot = tools.screen.screenshot();
  if (shot) {
    out.screenshot = std::move(*shot);
  } else {
    // A failed capture is only logged; the outcome reported for the actions does not change.
    TAVIO_WARN("rpa::batch", "Auto-screenshot failed: {}", shot.error().display());
  }
  return out;
}

}  // namespace tavio::rpa::batch
