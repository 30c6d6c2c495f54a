/*
 * Checks the text for a whole second, for each of the three fraction widths and for the epoch.
 */
#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace tavio::time_text {
namespace {

TEST(Rfc3339, FractionDigitsOnlyWhenNeeded) {
  using namespace std::chrono;
  const sys_days day = 2026y / January / 2;
  const auto base = system_clock::time_point(day) + 3h + 4min + 5s;
  EXPECT_EQ(rfc3339_utc(base), "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(rfc3339_utc(base + 120ms), "2026-01-02T03:04:05.120+00:00");
  // Not a whole number of milliseconds, so six digits appear, with the leading zeros kept.
  EXPECT_EQ(rfc3339_utc(base + 1us), "2026-01-02T03:04:05.000001+00:00");
  EXPECT_EQ(rfc3339_utc(base + 7ns), "2026-01-02T03:04:05.000000007+00:00");
  EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

}  // namespace
}  // namespace tavio::time_text
