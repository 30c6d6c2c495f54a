/*
 * Tests the virtual clock on one thread, including cancelled and dropped waits. Completions land
 * on an io_context that runs only inside run(), so a test can tell the moment a wait is decided
 * from the moment its handler runs. Handlers append their outcome to a log, which run() returns
 * and empties.
 */
#include "runtime/virtual_clock.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tavio::runtime {
namespace {

using namespace std::chrono_literals;

// Drives the clock by hand on a plain io_context and records how each wait ended.
class VirtualClockTest : public ::testing::Test {
 protected:
  void wait(TimePoint deadline, std::string name) {
    clock_.wait_until(deadline, io_.get_executor(), [this, name](boost::system::error_code ec) {
      log_.push_back(name + (ec ? ":aborted" : ":due"));
    });
  }

  // poll() leaves the context stopped once it runs out of work, and a stopped context runs
  // nothing, so restart() must come first. Emptying the log means a second run() shows only what
  // completed since the first.
  std::vector<std::string> run() {
    io_.restart();
    io_.poll();
    return std::exchange(log_, {});
  }

  // Declared before clock_, whose initialiser reads it.
  TimePoint start_ = SteadyClock::now();
  VirtualClock clock_{start_};
  boost::asio::io_context io_;
  std::vector<std::string> log_;
};

TEST_F(VirtualClockTest, AdvanceCompletesDueWaitsInOrder) {
  wait(start_ + 3s, "c");
  wait(start_ + 1s, "a");
  wait(start_ + 2s, "b1");
  wait(start_ + 2s, "b2");
  EXPECT_EQ(clock_.next_deadline(), start_ + 1s);
  EXPECT_TRUE(run().empty());

  // Takes the waits at 1 s and 2 s; the one at 3 s stays, though it was added first.
  clock_.advance_to(start_ + 2s);
  EXPECT_EQ(run(), (std::vector<std::string>{"a:due", "b1:due", "b2:due"}));
  EXPECT_EQ(clock_.now(), start_ + 2s);
  EXPECT_EQ(clock_.pending_waits(), 1u);
  EXPECT_EQ(clock_.next_deadline(), start_ + 3s);
}

TEST_F(VirtualClockTest, TimeNeverGoesBackwards) {
  clock_.advance_to(start_ + 5s);
  clock_.advance_to(start_ + 1s);
  EXPECT_EQ(clock_.now(), start_ + 5s);
}

TEST_F(VirtualClockTest, WaitForThePastCompletesAtOnceButNotInline) {
  clock_.advance_to(start_ + 5s);
  // Neither wait enters the queue, so they finish in call order even though the second has the
  // earlier deadline.
  wait(start_ + 5s, "now");
  wait(start_ + 1s, "past");
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(run(), (std::vector<std::string>{"now:due", "past:due"}));
  EXPECT_EQ(clock_.pending_waits(), 0u);
}

TEST_F(VirtualClockTest, CancelledWaitCompletesAbortedAndLeavesTheQueue) {
  boost::asio::cancellation_signal signal;
  clock_.wait_until(
      start_ + 1s, io_.get_executor(),
      boost::asio::bind_cancellation_slot(signal.slot(), [this](boost::system::error_code ec) {
        log_.push_back(ec == boost::asio::error::operation_aborted ? "aborted" : "due");
      }));
  wait(start_ + 2s, "other");
  signal.emit(boost::asio::cancellation_type::terminal);
  EXPECT_EQ(run(), (std::vector<std::string>{"aborted"}));
  EXPECT_EQ(clock_.next_deadline(), start_ + 2s);

  // A signal emitted after the wait is gone does nothing.
  signal.emit(boost::asio::cancellation_type::terminal);
  clock_.advance_to(start_ + 2s);
  EXPECT_EQ(run(), (std::vector<std::string>{"other:due"}));
}

TEST_F(VirtualClockTest, SignalAfterCompletionIsHarmless) {
  boost::asio::cancellation_signal signal;
  clock_.wait_until(
      start_ + 1s, io_.get_executor(),
      boost::asio::bind_cancellation_slot(signal.slot(), [this](boost::system::error_code ec) {
        log_.push_back(ec ? "aborted" : "due");
      }));
  clock_.advance_to(start_ + 1s);
  // The wait left the map in advance_to() although its handler has not run yet, so the
  // cancellation finds no entry and the outcome stays due.
  signal.emit(boost::asio::cancellation_type::terminal);
  EXPECT_EQ(run(), (std::vector<std::string>{"due"}));
}

TEST_F(VirtualClockTest, DroppedWaitsNeverComplete) {
  wait(start_ + 1s, "a");
  clock_.drop_pending();
  // Moves past the dropped deadline to show that nothing was left to complete.
  clock_.advance_to(start_ + 10s);
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(clock_.next_deadline(), std::nullopt);
}

}  // namespace
}  // namespace tavio::runtime
