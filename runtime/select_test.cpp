/*
 * Races channels, timers, tokens and plain awaitables through select and select_biased, and checks
 * which branch wins, when, and what the losers leave behind. The outcome is a variant whose index
 * is the position of the winning argument. Tests that measure or wait for time use a Runtime with
 * virtual_time; the others use a bare io_context, whose handlers run only while the test drains or
 * runs it.
 */
#include "runtime/select.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <string>
#include <vector>

#include "runtime/broadcast.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "runtime/sync_test_util.h"

namespace tavio::runtime {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using Kind = ChannelError::Kind;

// A capture's wait step: control first, then frames, then a silence timer.
struct Writer {
  broadcast::Receiver<std::string>& control;
  mpsc::Receiver<int>& frames;

  // "control:<message>", "frame:<n>" or "silence".
  awaitable<std::string> wait(Duration silence) {
    // accept turns down failed receives, so a lagging or closed channel drops out of this wait
    // instead of winning it with an error. The branches are built anew on each call, so a channel
    // that failed last time is asked again.
    auto outcome = co_await select_biased(
        on(control).accept([](const auto& r) { return r.has_value(); }),
        on(frames).accept([](const auto& r) { return r.has_value(); }), after(silence));
    switch (outcome.index()) {
      case 0:
        // Dereferencing is valid because accept let through only results that hold a value.
        co_return "control:" + *std::get<0>(outcome);
      case 1:
        co_return "frame:" + std::to_string(*std::get<1>(outcome));
      default:
        co_return std::string("silence");
    }
  }
};

// Messages and frames are queued before the first wait, so argument order alone decides. Four
// waits use up one message and three frames, and the fifth ends on the timer. A frame taken by the
// wait that control won would leave a gap in the sequence.
TEST(Select, BiasedOrderReturnsControlFirstAndLeavesTheFramesQueued) {
  Runtime rt{Runtime::Options{.virtual_time = true}};
  auto [control_tx, control_rx] = broadcast::channel<std::string>(32);
  auto [frames_tx, frames_rx] = mpsc::channel<int>(8);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(frames_tx.try_send(i));
  ASSERT_TRUE(control_tx.send("stop"));

  Writer writer{control_rx, frames_rx};
  auto seen = rt.block_on([&]() -> awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    for (int i = 0; i < 5; ++i) {
      auto outcome = co_await writer.wait(200ms);
      seen.push_back(outcome);
    }
    co_return seen;
  });
  EXPECT_EQ(seen,
            (std::vector<std::string>{"control:stop", "frame:1", "frame:2", "frame:3", "silence"}));
}

// With room for two, the third send pushes out "play". The first wait therefore meets the lag on
// control and returns frame 7, and the next one gets "pause".
TEST(Select, FailedReceivesLeaveOnlyTheirOwnWait) {
  Runtime rt{Runtime::Options{.virtual_time = true}};
  auto [control_tx, control_rx] = broadcast::channel<std::string>(2);
  auto [frames_tx, frames_rx] = mpsc::channel<int>(8);
  // Three messages into room for two: the subscription has fallen behind.
  for (auto message : {"play", "pause", "stop"}) ASSERT_TRUE(control_tx.send(message));
  ASSERT_TRUE(frames_tx.try_send(7));

  Writer writer{control_rx, frames_rx};
  auto seen = rt.block_on([&]() -> awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    seen.push_back(co_await writer.wait(200ms));  // lag takes control out of this wait only
    seen.push_back(co_await writer.wait(200ms));  // the oldest message still held
    { auto closed = std::move(frames_tx); }
    // The frames sender is gone by now, but control comes first and still holds "stop". The wait
    // after this one has to turn down the closed frames channel and go on to the timer.
    seen.push_back(co_await writer.wait(200ms));
    seen.push_back(co_await writer.wait(200ms));  // both out: only the timer is left
    co_return seen;
  });
  EXPECT_EQ(seen,
            (std::vector<std::string>{"frame:7", "control:pause", "control:stop", "silence"}));
}

// The frame ends the first wait at 150ms and the second counts its own 200ms from there, giving
// 350ms. A timer carried over from the first wait would report silence at 200ms.
TEST(Select, SilenceTimerStartsAfreshWithEveryWait) {
  Runtime rt{Runtime::Options{.virtual_time = true}};
  auto [control_tx, control_rx] = broadcast::channel<std::string>(4);
  auto [frames_tx, frames_rx] = mpsc::channel<int>(8);
  Writer writer{control_rx, frames_rx};
  auto times = rt.block_on([&]() -> awaitable<std::vector<Duration>> {
    const TimePoint start = now();
    auto feeder = rt.spawn([&]() -> awaitable<void> {
      co_await sleep(150ms);
      EXPECT_TRUE(frames_tx.try_send(1).has_value());
    });
    std::vector<Duration> times;
    EXPECT_EQ(co_await writer.wait(200ms), "frame:1");
    times.push_back(now() - start);
    EXPECT_EQ(co_await writer.wait(200ms), "silence");
    times.push_back(now() - start);
    co_return times;
  });
  EXPECT_EQ(times, (std::vector<Duration>{150ms, 350ms}));
}

TEST(Select, CancelledSelectTakesNothingFromItsChannels) {
  boost::asio::io_context context;
  auto [a_tx, a_rx] = mpsc::channel<int>(4);
  auto [b_tx, b_rx] = oneshot::channel<int>();
  test::Probe<std::variant<std::expected<int, ChannelError>, std::expected<int, ChannelError>>>
      waiter(context, select(on(a_rx), on(b_rx)));
  test::drain(context);
  ASSERT_FALSE(waiter.done());

  // The drain above has parked the select on two empty channels. Both sends and the cancel share
  // one handler, so the cancellation arrives when both values are ready but the waiter has not yet
  // resumed to take either.
  boost::asio::post(context, [&, &a_tx = a_tx, &b_tx = b_tx] {
    EXPECT_TRUE(a_tx.try_send(1).has_value());
    EXPECT_TRUE(b_tx.send(2).has_value());
    waiter.cancel();
  });
  test::drain(context);
  EXPECT_TRUE(waiter.aborted());
  // value_or(0) makes a value lost to the cancelled select show up as 0.
  EXPECT_EQ(a_rx.try_recv().value_or(0), 1);
  EXPECT_EQ(b_rx.try_recv().value_or(0), 2);
}

TEST(Select, FairOrderLetsEveryReadyBranchWinAShare) {
  constexpr int kRounds = 400;
  struct Case {
    const char* name;
    bool fair;
  };
  for (auto c : {Case{"fair", true}, Case{"biased", false}}) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context context;
    // Rounds won by the token leave their frame queued, so a bounded channel could fill up and
    // refuse a send.
    auto [frames_tx, frames_rx] = mpsc::unbounded_channel<int>();
    CancellationToken stop;
    // Cancelled before the loop, the token is ready in each round, just as the frames are.
    stop.cancel();
    auto wins = test::run(context,
                          [](bool fair, mpsc::Sender<int>& tx, mpsc::Receiver<int>& rx,
                             CancellationToken stop) -> awaitable<std::array<int, 2>> {
                            std::array<int, 2> wins{};
                            for (int i = 0; i < kRounds; ++i) {
                              EXPECT_TRUE(tx.try_send(i).has_value());  // frames are always ready
                              std::size_t winner;
                              if (fair) {
                                auto outcome = co_await select(on(rx), on(stop));
                                winner = outcome.index();
                              } else {
                                auto outcome = co_await select_biased(on(rx), on(stop));
                                winner = outcome.index();
                              }
                              ++wins[winner];
                            }
                            co_return wins;
                          }(c.fair, frames_tx, frames_rx, stop));
    if (c.fair) {
      // An even choice gives about 200 wins each with a standard deviation of 10, so a floor of
      // 100 leaves ample room for chance and still catches starvation.
      EXPECT_GT(wins[0], 100);
      EXPECT_GT(wins[1], 100) << "a stream of frames must not hold back the other branch";
    } else {
      EXPECT_EQ(wins[0], kRounds);
    }
  }
}

// Records the end of the coroutine that holds it, whether that returns normally or is unwound by
// cancellation.
struct Flag {
  bool& set;
  ~Flag() { set = true; }
};

awaitable<void> sleep_with_cleanup(Duration duration, bool& cleaned_up) {
  Flag flag{cleaned_up};
  co_await sleep(duration);
}

// The value arrives at 1s and beats the 5s sleep, whose coroutine must have ended by the time
// select returns. In the second race rx is empty while tx is still alive, so the 2s sleep wins.
TEST(Select, AwaitableBranchesRaceAndLosersHaveEndedBeforeTheResult) {
  Runtime rt{Runtime::Options{.virtual_time = true}};
  auto [tx, rx] = mpsc::channel<std::string>(4);
  bool cleaned_up = false;
  auto outcome = rt.block_on([&]() -> awaitable<std::string> {
    auto sender = rt.spawn([&]() -> awaitable<void> {
      co_await sleep(1s);
      EXPECT_TRUE(tx.try_send("value").has_value());
    });
    auto first = co_await select(on(rx), sleep_with_cleanup(5s, cleaned_up));
    EXPECT_EQ(first.index(), 0u);
    EXPECT_TRUE(cleaned_up) << "the losing task ended before select returned";
    auto second = co_await select(on(rx), sleep(2s));
    EXPECT_EQ(second.index(), 1u);
    co_return *std::get<0>(first);
  });
  EXPECT_EQ(outcome, "value");
}

// Expected strings read index@milliseconds. The interval ticks at once and again at 33ms, while
// the watch's initial value does not count as a change. The last wait reaches the token only
// because the wait before it consumed the change to 1.
TEST(Select, WatchTokenAndIntervalBranches) {
  Runtime rt{Runtime::Options{.virtual_time = true}};
  auto [state_tx, state_rx] = watch::channel<int>(0);
  CancellationToken token;
  auto seen = rt.block_on([&]() -> awaitable<std::vector<std::string>> {
    Interval ticks(33ms, MissedTicks::skip);
    const TimePoint start = now();
    std::vector<std::string> seen;
    auto describe = [&](std::size_t index) {
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
      return std::to_string(index) + "@" + std::to_string(elapsed.count());
    };
    for (int i = 0; i < 2; ++i) {
      auto outcome = co_await select_biased(on(state_rx), on(token), on(ticks));
      seen.push_back(describe(outcome.index()));
    }
    state_tx.send_replace(1);
    auto changed = co_await select_biased(on(state_rx), on(token), on(ticks));
    seen.push_back(describe(changed.index()));
    token.cancel();
    auto cancelled = co_await select_biased(on(state_rx), on(token), on(ticks));
    seen.push_back(describe(cancelled.index()));
    co_return seen;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"2@0", "2@33", "0@33", "1@33"}));
}

// when(false) removes the only branch, so nothing could ever finish the wait. An exception raised
// inside the coroutine reaches EXPECT_THROW through the future in test::run.
TEST(Select, EveryBranchLeftOutIsAProgrammingError) {
  boost::asio::io_context context;
  auto [tx, rx] = mpsc::channel<int>(1);
  EXPECT_THROW(test::run(context, select_biased(on(rx).when(false))), std::logic_error);
}

}  // namespace
}  // namespace tavio::runtime
