#include "runtime/wall_clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/scoped_time_zone.h"

namespace tavio::runtime {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// 2024-05-01T14:03:07Z
const WallTimePoint kMay1 = system_clock::from_time_t(1714572187);

TEST(WallClockTest, FixedClockStandsStillUntilSetOrAdvanced) {
  FixedWallClock clock(kMay1);
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(clock.now(), kMay1);
  clock.advance(25h);
  EXPECT_EQ(clock.now(), kMay1 + 25h);
  clock.set(kMay1 - 1s);
  EXPECT_EQ(clock.now(), kMay1 - 1s);

  tavio::testing::ScopedTimeZone utc("UTC0");
  const LocalTime local = clock.local_now();
  EXPECT_EQ(local.day, 1);
  EXPECT_EQ(local.hour, 14);
  EXPECT_EQ(local.minute, 3);
  EXPECT_EQ(local.second, 6);
}

TEST(WallClockTest, VirtualTimeMovesTheRuntimesWallClockByTheSameAmount) {
  Runtime rt(Runtime::Options{.virtual_time = true, .wall_start = kMay1});
  EXPECT_EQ(rt.wall_clock().now(), kMay1);

  rt.advance(90min);
  EXPECT_EQ(rt.wall_clock().now(), kMay1 + 90min);

  // Time jumps while every task sleeps; tasks read the same wall clock through wall_now().
  const auto seen = rt.block_on([]() -> boost::asio::awaitable<std::pair<WallTimePoint, WallTimePoint>> {
    const WallTimePoint before = wall_now();
    co_await sleep(2h + 500ms);
    co_return std::pair{before, wall_now()};
  });
  EXPECT_EQ(seen.first, kMay1 + 90min);
  EXPECT_EQ(seen.second, kMay1 + 3h + 30min + 500ms);

  // Nothing waits: the clock stands still, however long the test takes.
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rt.wall_clock().now(), seen.second);

  // A plain thread that enters the runtime reads it too; one outside reads the machine's.
  {
    auto entered = rt.enter();
    EXPECT_EQ(wall_now(), seen.second);
  }
  const auto real = system_clock::now();
  EXPECT_LE(real - wall_now(), 1s);
}

TEST(WallClockTest, RuntimeWallClockDefaults) {
  // Real time: the machine's clock.
  Runtime real(Runtime::Options{.worker_threads = 1});
  EXPECT_LE(std::chrono::abs(real.wall_clock().now() - system_clock::now()), 1s);

  // Virtual time without a start: the real reading at start, moved only by virtual time.
  const auto before = system_clock::now();
  Runtime paused(Runtime::Options{.virtual_time = true});
  const auto start = paused.wall_clock().now();
  EXPECT_GE(start, before);
  EXPECT_LE(start, system_clock::now());
  paused.advance(24h);
  EXPECT_EQ(paused.wall_clock().now(), start + 24h);

  // Real time with a start: runs on from there at the real pace.
  Runtime shifted(Runtime::Options{.worker_threads = 1, .wall_start = kMay1});
  std::this_thread::sleep_for(5ms);
  EXPECT_GE(shifted.wall_clock().now(), kMay1 + 5ms);
  EXPECT_LT(shifted.wall_clock().now(), kMay1 + 1min);
}

TEST(LocalTimeTest, BrokenDownInTheSystemsZone) {
  struct Case {
    const char* zone;
    std::int64_t utc_seconds;
    LocalTime expected;
  };
  const Case cases[] = {
      // Berlin springs forward at 01:00 UTC on 2024-03-31: 02:00 CET does not exist.
      {"Europe/Berlin", 1711846799, {2024, 3, 31, 1, 59, 59, {}, 0, 3600s, false, "CET"}},
      {"Europe/Berlin", 1711846800, {2024, 3, 31, 3, 0, 0, {}, 0, 7200s, true, "CEST"}},
      // ...and falls back at 01:00 UTC on 2024-10-27: 02:xx comes twice.
      {"Europe/Berlin", 1729990799, {2024, 10, 27, 2, 59, 59, {}, 0, 7200s, true, "CEST"}},
      {"Europe/Berlin", 1729990800, {2024, 10, 27, 2, 0, 0, {}, 0, 3600s, false, "CET"}},
      {"UTC0", 1711846800, {2024, 3, 31, 1, 0, 0, {}, 0, 0s, false, "UTC"}},
      {"UTC0", 1714572187, {2024, 5, 1, 14, 3, 7, {}, 3, 0s, false, "UTC"}},
      // A zone west of UTC, on a date before 1970.
      {"America/New_York", -86400, {1969, 12, 30, 19, 0, 0, {}, 2, -18000s, false, "EST"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.utc_seconds));
    tavio::testing::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(to_local_time(WallTimePoint(std::chrono::seconds(c.utc_seconds))), c.expected);
  }
}

TEST(LocalTimeTest, SubsecondsAreKeptAndRoundTowardThePast) {
  tavio::testing::ScopedTimeZone utc("UTC0");
  const LocalTime after = to_local_time(kMay1 + 999ms);
  EXPECT_EQ(after.second, 7);
  EXPECT_EQ(after.subsecond, 999ms);
  // Half a second before the epoch is 23:59:59.5 on the last day of 1969.
  const LocalTime before = to_local_time(WallTimePoint(-500ms));
  EXPECT_EQ(before.year, 1969);
  EXPECT_EQ(before.second, 59);
  EXPECT_EQ(before.subsecond, 500ms);
}

}  // namespace
}  // namespace tavio::runtime
