#pragma once
// Running a batch's actions in order on one input and one screen backend: 150 ms between two
// actions (none next to a Wait), the first failure ends the batch, and the final image is a
// last Screenshot or Zoom or else a full capture 2 s after the last action.
//
// A batch also ends early when the stop check names a reason (its session was destroyed, the
// program is leaving): it is asked before every action and every quarter second of a long
// wait, and the action it interrupts fails with that reason's text.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/uia/clock.h"
#include "plugins/rpa/commands/batch/tool_action.h"
#include "plugins/rpa/platform/backends.h"

namespace tavio::rpa::batch {

inline constexpr std::size_t kMaxBatchActions = 100;
inline constexpr std::chrono::milliseconds kActionSpacing{150};
inline constexpr std::chrono::seconds kAutoScreenshotDelay{2};
inline constexpr std::chrono::milliseconds kStopCheckSlice{250};

struct ActionResult {
  bool success = true;
  std::optional<std::string> error;
  std::optional<CursorPosition> cursor_position;
};

struct BatchResult {
  std::vector<ActionResult> results;
  std::optional<ScreenshotResult> screenshot;
};

// {"results": [...], "screenshot": {...}}; absent fields leave their keys out.
nlohmann::ordered_json serialize(const BatchResult& result);

// The refusals made before anything runs: an empty list, more than 100 actions, a Zoom that is
// not last.
RpaResult<> check_batch(const std::vector<ToolAction>& actions);

// Seconds as whole milliseconds: truncated, saturating; InvalidArgument for a negative or
// non-finite number.
RpaResult<std::uint64_t> seconds_to_ms(double seconds);

using StopCheck = std::function<std::optional<RpaError>()>;

struct BatchTools {
  InputBackend& input;
  ScreenBackend& screen;
  platform::uia::Clock& clock;
  StopCheck stop;
};

BatchResult run_batch(std::vector<ToolAction> actions, BatchTools tools);

}  // namespace tavio::rpa::batch
