/*
 * Builds the event's JSON record in insertion order and supplies its millisecond timestamp.
 */
#include "base/audio_levels_event.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/number_text.h"

namespace tavio {

nlohmann::ordered_json to_json(const AudioLevelsEvent& event) {
  nlohmann::ordered_json out;
  out["source"] = event.source;
  auto levels = nlohmann::ordered_json::array();
  for (const float level : event.levels) {
    // The double nearest the float's shortest text prints as that text.
    if (std::isfinite(level)) {
      // Widening 1.1f straight to double would print 1.100000023841858; going through the text
      // gives 1.1.
      levels.push_back(std::stod(format_f32(level)));
    } else {
      levels.push_back(nullptr);
    }
  }
  out["levels"] = std::move(levels);
  out["ts"] = event.ts;
  return out;
}

std::uint64_t epoch_milliseconds(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  // Tested before the cast, because a negative count would wrap to a huge unsigned value.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace tavio
