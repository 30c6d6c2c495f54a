// Local recording start → UTC under a real zone (Europe/Berlin: its spring gap and autumn
// repeat), and the end time from a duration.

#include "app/session_creation_engine/recording_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testing/scoped_time_zone.h"

namespace tavio::app::engine {
namespace {

using Text = std::optional<std::string>;

TEST(RecordingTimeTest, LocalToUtcInBerlin) {
  testing::ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    const char* local;
    Text utc;
  };
  const std::vector<Case> cases = {
      {"2025-01-15T09:30:00", "2025-01-15T08:30:00"},
      {"2025-07-01T12:00:00", "2025-07-01T10:00:00"},
      {"2025-1-15T9:30:0", "2025-01-15T08:30:00"},
      {"2025-01-01T00:30:00", "2024-12-31T23:30:00"},
      {"2025-03-30T01:59:59", "2025-03-30T00:59:59"},
      {"2025-03-30T03:00:00", "2025-03-30T01:00:00"},
      // The hour skipped in spring and the hour repeated in autumn.
      {"2025-03-30T02:00:00", std::nullopt},
      {"2025-03-30T02:30:00", std::nullopt},
      {"2025-10-26T02:30:00", std::nullopt},
      {"2025-10-26T03:00:00", "2025-10-26T02:00:00"},
      // Not the whole pattern, or an impossible date.
      {"2025-01-15T09:30", std::nullopt},
      {"2025-01-15T09:30:00.5", std::nullopt},
      {"2025-01-15T09:30:00Z", std::nullopt},
      {"2025-01-15 09:30:00", std::nullopt},
      {"2025-02-29T10:00:00", std::nullopt},
      {"2025-01-15T24:00:00", std::nullopt},
      {"2025-01-15T09:30:00 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_local_timestamp(c.local), c.utc) << c.local;
  EXPECT_EQ(start_time_form(parse_local_timestamp("2025-01-15T09:30:00")),
            "2025-01-15T08:30:00.000Z");
  EXPECT_EQ(start_time_form(std::nullopt), std::nullopt);
}

TEST(RecordingTimeTest, FollowsTheZoneSetAtTheCall) {
  {
    testing::ScopedTimeZone zone("UTC0");
    EXPECT_EQ(parse_local_timestamp("2025-03-30T02:30:00"), "2025-03-30T02:30:00");
  }
  testing::ScopedTimeZone zone("America/New_York");
  EXPECT_EQ(parse_local_timestamp("2025-01-15T09:30:00"), "2025-01-15T14:30:00");
}

TEST(RecordingTimeTest, EndTime) {
  struct Case {
    Text start;
    std::optional<double> seconds;
    Text end;
  };
  const std::vector<Case> cases = {
      {"2025-01-15T08:30:00.000Z", 90.5, "2025-01-15T08:31:30.000Z"},
      {"2025-12-31T23:59:30.000Z", 45.0, "2026-01-01T00:00:15.000Z"},
      {"2024-02-28T23:59:59.000Z", 1.0, "2024-02-29T00:00:00.000Z"},
      {"2025-01-15T08:30:00.000Z", 0.9999, "2025-01-15T08:30:00.000Z"},
      {"2025-01-15T08:30:00.000Z.000Z", 1.0, "2025-01-15T08:30:01.000Z"},
      {"2025-01-15T08:30:00", 3600.0, "2025-01-15T09:30:00.000Z"},
      {"2025-01-15T08:30:00.000Z", std::nan(""), "2025-01-15T08:30:00.000Z"},
      {"2025-01-15T08:30:00.250Z", 1.0, std::nullopt},
      {"2025-01-15T08:30:00.000Z", std::nullopt, std::nullopt},
      {std::nullopt, 10.0, std::nullopt},
      {"2025-01-15T08:30:00.000Z", std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compute_end_time(c.start, c.seconds), c.end) << c.start.value_or("none");
  }
}

}  // namespace
}  // namespace tavio::app::engine
