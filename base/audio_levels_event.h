#pragma once
// The "AUDIO_LEVELS" event's record: which source the bars are for, the five bars and when
// they were computed. Keys in this order; a bar that is not finite is written as null, the
// others in the shortest decimal form that reads back as the same 32-bit value.

#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tavio {

inline constexpr const char* kAudioLevelsEventName = "AUDIO_LEVELS";

struct AudioLevelsEvent {
  std::string source;  // "mic" or "speaker"
  std::array<float, 5> levels{};
  std::uint64_t ts = 0;  // milliseconds since the Unix epoch
  friend bool operator==(const AudioLevelsEvent&, const AudioLevelsEvent&) = default;
};

nlohmann::ordered_json to_json(const AudioLevelsEvent& event);

// Milliseconds since the Unix epoch; 0 for a reading before it.
std::uint64_t epoch_milliseconds(std::chrono::system_clock::time_point when);

}  // namespace tavio
