/*
 * Pins the exact JSON text of an event, including key order and number format, and the rounding of
 * timestamps.
 */
#include "base/audio_levels_event.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace tavio {
namespace {

TEST(AudioLevelsEvent, KeysInOrderShortestFloatsAndNullForNonFinite) {
  AudioLevelsEvent event{"speaker",
                         {0.0f, 1.1f, 33.333332f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()},
                         1734400000123};
  // Comparing the dumped string, not the parsed object, is what catches reordered keys or extra
  // digits.
  EXPECT_EQ(to_json(event).dump(),
            R"({"source":"speaker","levels":[0.0,1.1,33.333332,null,null],"ts":1734400000123})");
}

TEST(AudioLevelsEvent, TimestampIsZeroBeforeTheEpoch) {
  using std::chrono::system_clock;
  EXPECT_EQ(epoch_milliseconds(system_clock::time_point(std::chrono::milliseconds(-5))), 0u);
  // 1500.999 milliseconds becomes 1500: the conversion cuts the fraction off and does not round.
  EXPECT_EQ(epoch_milliseconds(system_clock::time_point(std::chrono::microseconds(1500999))), 1500u);
}

}  // namespace
}  // namespace tavio
