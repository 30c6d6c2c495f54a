#include "runtime/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/virtual_clock.h"

namespace tavio::runtime {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

awaitable<int> value_after(Duration delay, int value) {
  co_await sleep(delay);
  co_return value;
}

// Keeps waiting until cancelled, then still hands back what it has: the value a lossy
// timeout would drop.
awaitable<std::string> stubborn(Duration wait) {
  try {
    co_await sleep(wait);
  } catch (const boost::system::system_error&) {
    co_return std::string("partial");
  }
  co_return std::string("complete");
}

struct DropGuard {
  std::atomic<int>* dropped;
  ~DropGuard() { ++*dropped; }
};

TEST(RealTime, SleepWaitsAtLeastItsDuration) {
  Runtime rt(Runtime::Options{.worker_threads = 2});
  auto start = SteadyClock::now();
  rt.block_on(sleep(20ms));
  EXPECT_GE(SteadyClock::now() - start, 20ms);
}

TEST(RealTime, TimeoutGivesTheValueOfAFastOperation) {
  Runtime rt(Runtime::Options{.worker_threads = 2});
  auto result = rt.block_on(timeout(5s, value_after(1ms, 3)));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 3);
}

TEST(RealTime, TimeoutOfASlowOperationElapses) {
  Runtime rt(Runtime::Options{.worker_threads = 2});
  auto start = SteadyClock::now();
  auto result = rt.block_on(timeout(20ms, value_after(1h, 3)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "deadline has elapsed");
  EXPECT_GE(SteadyClock::now() - start, 20ms);
  EXPECT_LT(SteadyClock::now() - start, 5s);
}

TEST(RealTime, NowOutsideEveryRuntimeIsRealTime) {
  auto before = SteadyClock::now();
  auto read = now();
  EXPECT_GE(read, before);
  EXPECT_LE(read, SteadyClock::now());
}

class VirtualTime : public ::testing::Test {
 protected:
  Runtime rt_{Runtime::Options{.virtual_time = true}};
};

TEST_F(VirtualTime, LongTimeoutReturnsInMillisecondsOfRealTime) {
  auto real_start = SteadyClock::now();
  auto virtual_start = rt_.now();
  auto result = rt_.block_on(timeout(300s, value_after(24h, 1)));
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(rt_.now() - virtual_start, 300s);
  EXPECT_LT(SteadyClock::now() - real_start, 2s);
}

TEST_F(VirtualTime, SleepsWakeInDeadlineOrderAndEqualDeadlinesInArrivalOrder) {
  std::vector<std::string> order;
  rt_.block_on([&]() -> awaitable<void> {
    auto start = now();
    std::vector<JoinHandle<void>> sleepers;
    auto sleeper = [&](Duration d, std::string name) -> awaitable<void> {
      co_await sleep(d);
      order.push_back(name + "@" + std::to_string((now() - start) / 1ms));
    };
    sleepers.push_back(rt_.spawn(sleeper(3s, "c")));
    sleepers.push_back(rt_.spawn(sleeper(1s, "a")));
    sleepers.push_back(rt_.spawn(sleeper(2s, "b1")));
    sleepers.push_back(rt_.spawn(sleeper(2s, "b2")));
    for (auto& s : sleepers) co_await s.join();
  });
  EXPECT_EQ(order, (std::vector<std::string>{"a@1000", "b1@2000", "b2@2000", "c@3000"}));
}

TEST_F(VirtualTime, TimeStandsStillOutsideBlockOnUntilAdvanced) {
  std::atomic<bool> woke{false};
  auto start = rt_.now();
  auto handle = rt_.spawn([&]() -> awaitable<void> {
    co_await sleep(10s);
    woke = true;
  });
  // Nobody is waiting in block_on: the sleeper must not be woken by a jump.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  EXPECT_EQ(rt_.now(), start);
  rt_.advance(9s);
  EXPECT_FALSE(woke);
  rt_.advance(1s);
  EXPECT_TRUE(woke);
  EXPECT_EQ(rt_.now() - start, 10s);
  EXPECT_TRUE(rt_.block_on(handle.join()).has_value());
}

TEST_F(VirtualTime, AFinishedBlockOnDoesNotLetTimeJumpBeforeItsWaiterLeaves) {
  // A sleeper is pending; each block_on below finishes at once. Between its task finishing and
  // its thread leaving block_on, nobody waits for anything: time must stand still.
  auto start = rt_.now();
  auto sleeper = rt_.spawn([]() -> awaitable<void> { co_await sleep(10s); });
  for (int i = 0; i < 2000; ++i) {
    int value = rt_.block_on([]() -> awaitable<int> { co_return 1; });
    ASSERT_EQ(value, 1);
    ASSERT_EQ(rt_.now(), start) << "time jumped after " << i << " block_on calls";
  }
  sleeper.abort();
}

TEST_F(VirtualTime, AdvanceStopsAtEveryDeadlineOnTheWay) {
  std::vector<long> wakes;
  auto start = rt_.now();
  auto handle = rt_.spawn([&]() -> awaitable<void> {
    for (;;) {
      co_await sleep(1s);
      wakes.push_back((now() - start) / 1ms);
    }
  });
  rt_.advance(3500ms);
  // Each wake re-armed the next sleep from the time it woke, not from the end of the advance.
  EXPECT_EQ(wakes, (std::vector<long>{1000, 2000, 3000}));
  EXPECT_EQ(rt_.now() - start, 3500ms);
  handle.abort();
  EXPECT_TRUE(rt_.block_on(handle.join()).error().is_cancelled());
}

TEST_F(VirtualTime, BlockingJobInFlightHoldsTheTimeStill) {
  std::atomic<bool> sleeper_woke{false};
  auto sleeper = rt_.spawn([&]() -> awaitable<void> {
    co_await sleep(1s);
    sleeper_woke = true;
  });
  auto seen = rt_.block_on([&]() -> awaitable<bool> {
    auto r = co_await rt_.spawn_blocking([&] {
      // Real time passes while the job runs; virtual time must not jump meanwhile.
      std::this_thread::sleep_for(30ms);
      return sleeper_woke.load();
    });
    co_return r.value();
  });
  EXPECT_FALSE(seen);
  rt_.block_on(sleeper.join());
  EXPECT_TRUE(sleeper_woke);
}

TEST_F(VirtualTime, BusyTokenHoldsTheTimeStillUntilReleased) {
  auto start = rt_.now();
  auto token = rt_.hold_busy();
  auto waiter = std::async(std::launch::async, [&] { rt_.block_on(sleep(5s)); });
  EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
  EXPECT_EQ(rt_.now(), start);
  token.release();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(rt_.now() - start, 5s);
}

TEST_F(VirtualTime, BlockingJobMayBlockOnTheRuntimeItBelongsTo) {
  // The job waits for a task that needs time to move: its own busy count must not stop it.
  auto value = rt_.block_on([&]() -> awaitable<int> {
    auto r = co_await rt_.spawn_blocking([&] { return rt_.block_on(value_after(30s, 5)); });
    co_return r.value();
  });
  EXPECT_EQ(value, 5);
}

TEST_F(VirtualTime, TimeoutReturnsAValueProducedAfterTheDeadline) {
  auto result = rt_.block_on(timeout(1s, stubborn(1h)));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "partial");
}

TEST_F(VirtualTime, TimeoutRacingCompletionAtTheSameInstantKeepsTheValue) {
  // The operation yields once before it sleeps, so the deadline's wait is registered first: at
  // that instant the deadline fires first and cancels an operation whose sleep has already
  // completed. Its value must come through.
  auto yields_then_sleeps = []() -> awaitable<int> {
    co_await sleep(0s);
    co_await sleep(1s);
    co_return 42;
  };
  auto start = rt_.now();
  auto result = rt_.block_on(timeout(1s, yields_then_sleeps()));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
  EXPECT_EQ(rt_.now() - start, 1s);
}

TEST_F(VirtualTime, TimeoutOfVoidOperation) {
  auto done = rt_.block_on(timeout(2s, sleep(1s)));
  EXPECT_TRUE(done.has_value());
  auto late = rt_.block_on(timeout(1s, sleep(2s)));
  EXPECT_FALSE(late.has_value());
}

TEST_F(VirtualTime, TimeoutRethrowsOtherFailuresOfTheOperation) {
  auto failing = []() -> awaitable<int> {
    co_await sleep(1ms);
    throw std::runtime_error("bad frame");
  };
  EXPECT_THROW(rt_.block_on(timeout(1s, failing())), std::runtime_error);
}

TEST_F(VirtualTime, TimeoutCancelsTheOperationAndRunsItsGuards) {
  std::atomic<int> dropped{0};
  auto guarded = [&]() -> awaitable<void> {
    DropGuard guard{&dropped};
    co_await sleep(1h);
  };
  auto result = rt_.block_on(timeout(5s, guarded()));
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(dropped, 1);
  // The cancelled operation's own timer is gone: nothing is left to jump to.
  EXPECT_EQ(rt_.virtual_clock()->pending_waits(), 0u);
}

TEST_F(VirtualTime, FinishedTimeoutLeavesNoDeadlineBehind) {
  rt_.block_on(timeout(300s, value_after(1s, 1)));
  EXPECT_EQ(rt_.virtual_clock()->pending_waits(), 0u);
}

TEST_F(VirtualTime, AbortedCallerCancelsTheOperationButKeepsItsValue) {
  std::string seen;
  std::atomic<bool> started{false};
  auto handle = rt_.spawn([&]() -> awaitable<void> {
    started = true;
    auto r = co_await timeout(1h, stubborn(1h));
    seen = r.value_or("elapsed");
    co_await sleep(1ms);  // the caller itself is cancelled: this await throws
    seen += " and ran on";
  });
  while (!started) std::this_thread::yield();
  handle.abort();
  auto result = rt_.block_on(handle.join());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_cancelled());
  EXPECT_EQ(seen, "partial");
}

TEST_F(VirtualTime, AbortedCallerOfAnObedientOperationIsCancelled) {
  std::atomic<int> dropped{0};
  std::atomic<bool> started{false};
  auto handle = rt_.spawn([&]() -> awaitable<void> {
    started = true;
    auto guarded = [&]() -> awaitable<int> {
      DropGuard guard{&dropped};
      co_await sleep(1h);
      co_return 1;
    };
    co_await timeout(1h, guarded());
  });
  while (!started) std::this_thread::yield();
  handle.abort();
  auto result = rt_.block_on(handle.join());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_cancelled());
  EXPECT_EQ(dropped, 1);
}

TEST_F(VirtualTime, NestedTimeoutsElapseInnermostFirst) {
  auto result = rt_.block_on([]() -> awaitable<std::string> {
    auto outer = co_await timeout(10s, timeout(2s, value_after(1h, 1)));
    if (!outer) co_return "outer elapsed";
    if (!*outer) co_return "inner elapsed";
    co_return "value";
  });
  EXPECT_EQ(result, "inner elapsed");
}

TEST_F(VirtualTime, HugeDurationsSaturateInsteadOfOverflowing) {
  auto result = rt_.block_on(timeout(Duration::max(), value_after(1s, 9)));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 9);
  EXPECT_EQ(saturating_add(TimePoint::max() - 1s, 1h), TimePoint::max());
  EXPECT_EQ(saturating_add(TimePoint{} + 1s, -1s), TimePoint{});
}

TEST_F(VirtualTime, NowInsideTasksIsTheVirtualClock) {
  auto start = rt_.now();
  auto inside = rt_.block_on([]() -> awaitable<TimePoint> {
    co_await sleep(90s);
    co_return now();
  });
  EXPECT_EQ(inside - start, 90s);
}

// Interval ticks, as offsets from the interval's start in milliseconds, when its owner takes
// `busy` of time after each tick listed in `busy_after`.
std::vector<long> ticks_with_stall(Runtime& rt, MissedTicks missed, int count, int stall_after,
                                   Duration stall) {
  return rt.block_on([&]() -> awaitable<std::vector<long>> {
    std::vector<long> offsets;
    auto start = now();
    Interval interval(33ms, missed);
    for (int i = 0; i < count; ++i) {
      co_await interval.tick();
      offsets.push_back((now() - start) / 1ms);
      if (i == stall_after) co_await sleep(stall);
    }
    co_return offsets;
  });
}

struct IntervalCase {
  const char* name;
  MissedTicks missed;
  int stall_after;
  Duration stall;
  std::vector<long> expected;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class IntervalPolicy : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalPolicy, TicksWhenTheOwnerStalls) {
  Runtime rt(Runtime::Options{.virtual_time = true});
  const auto& c = GetParam();
  EXPECT_EQ(
      ticks_with_stall(rt, c.missed, static_cast<int>(c.expected.size()), c.stall_after, c.stall),
      c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalPolicy,
    ::testing::Values(
        // No stall: the first tick at once, then on the period.
        IntervalCase{"burst_steady", MissedTicks::burst, -1, 0ms, {0, 33, 66, 99}},
        IntervalCase{"skip_steady", MissedTicks::skip, -1, 0ms, {0, 33, 66, 99}},
        // Held up for 100 ms after the first tick: burst delivers the missed ticks at once...
        IntervalCase{"burst_stall", MissedTicks::burst, 0, 100ms, {0, 100, 100, 100, 132, 165}},
        // ...skip delivers one late tick, then goes on with the 33 ms grid.
        IntervalCase{"skip_stall", MissedTicks::skip, 0, 100ms, {0, 100, 132, 165}},
        // A stall ending exactly on a grid point: that point is the late tick, not an extra.
        IntervalCase{"skip_stall_on_grid", MissedTicks::skip, 0, 99ms, {0, 99, 132}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualTime, IntervalReturnsTheDueTimeOfEachTick) {
  auto dues = rt_.block_on([]() -> awaitable<std::vector<long>> {
    auto start = now();
    Interval interval(start + 5s, 1s, MissedTicks::burst);
    std::vector<long> dues;
    for (int i = 0; i < 3; ++i) dues.push_back((co_await interval.tick() - start) / 1ms);
    co_return dues;
  });
  EXPECT_EQ(dues, (std::vector<long>{5000, 6000, 7000}));
}

TEST_F(VirtualTime, CancelledTickIsNotLost) {
  auto offsets = rt_.block_on([]() -> awaitable<std::vector<long>> {
    auto start = now();
    Interval interval(10s, MissedTicks::skip);
    co_await interval.tick();  // the immediate first tick
    auto cut_short = co_await timeout(3s, interval.tick());
    std::vector<long> offsets{cut_short ? -1 : (now() - start) / 1ms};
    offsets.push_back((co_await interval.tick() - start) / 1ms);
    offsets.push_back((now() - start) / 1ms);
    co_return offsets;
  });
  // Cut off at 3 s; the next call still gets the tick due at 10 s.
  EXPECT_EQ(offsets, (std::vector<long>{3000, 10000, 10000}));
}

TEST_F(VirtualTime, IntervalResetMovesTheNextTickOnePeriodFromNow) {
  auto offset = rt_.block_on([]() -> awaitable<long> {
    auto start = now();
    Interval interval(10s, MissedTicks::burst);
    co_await interval.tick();
    co_await sleep(4s);
    interval.reset();
    co_await interval.tick();
    co_return (now() - start) / 1ms;
  });
  EXPECT_EQ(offset, 14000);
}

TEST(IntervalArguments, NonPositivePeriodIsRefused) {
  EXPECT_THROW(Interval(0s), std::invalid_argument);
  EXPECT_THROW(Interval(-1s), std::invalid_argument);
}

}  // namespace
}  // namespace tavio::runtime
