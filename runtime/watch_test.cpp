/*
 * Exercises the versioned single-value channel by direct calls, from coroutines and from a plain
 * thread. The coroutine tests that use probes share one pattern: a drain of the io_context lets
 * changed() run until it parks, the sender acts, and a second drain lets the wait settle.
 */
#include "runtime/watch.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <string>
#include <thread>

#include "runtime/sync_test_util.h"

namespace tavio::runtime {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using Kind = ChannelError::Kind;

TEST(Watch, BorrowReadsWithoutMarkingSeenAndChangesCoalesce) {
  auto [tx, rx] = watch::channel<int>(0);
  EXPECT_EQ(rx.has_changed(), false);

  // The version goes from 0 to 2 while the receiver's seen mark stays at 0. The first
  // try_changed() moves the mark straight to 2, so the second finds nothing newer and, with the
  // sender alive, says empty.
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  EXPECT_EQ(rx.borrow(), 2);
  EXPECT_EQ(rx.has_changed(), true) << "borrow() must not mark the value seen";

  // Two sends since the last look: one change to see, not two.
  EXPECT_TRUE(rx.try_changed());
  EXPECT_EQ(rx.try_changed().error().kind(), Kind::empty);

  ASSERT_TRUE(tx.send(3));
  EXPECT_EQ(rx.borrow_and_update(), 3);
  EXPECT_EQ(rx.has_changed(), false);
}

TEST(Watch, ChangedWakesEveryWaitingReceiverOnce) {
  boost::asio::io_context context;
  auto [tx, first] = watch::channel<std::string>("idle");
  auto second = tx.subscribe();
  auto wait_and_read = [](watch::Receiver<std::string>& rx) -> awaitable<std::string> {
    auto changed = co_await rx.changed();
    EXPECT_TRUE(changed.has_value());
    co_return rx.borrow();
  };
  test::Probe<std::string> a(context, wait_and_read(first));
  test::Probe<std::string> b(context, wait_and_read(second));
  test::drain(context);
  ASSERT_FALSE(a.done());

  tx.send_modify([](std::string& s) { s = "recording"; });
  test::drain(context);
  ASSERT_TRUE(a.succeeded());
  ASSERT_TRUE(b.succeeded());
  EXPECT_EQ(a.value(), "recording");
  EXPECT_EQ(b.value(), "recording");
  EXPECT_EQ(first.has_changed(), false);
}

TEST(Watch, ChangedReportsClosedOnlyWhenNothingNewIsLeft) {
  struct Case {
    const char* name;
    bool send_before_drop;
  };
  for (auto c : {Case{"unseen value then closed", true}, Case{"closed at once", false}}) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context context;
    auto [tx, rx] = watch::channel<int>(0);
    test::Probe<std::expected<void, ChannelError>> waiter(context, rx.changed());
    test::drain(context);
    {
      // The inner scope ends the sender's life at its closing brace. No drain comes between send
      // and drop, so the waiter resumes with both done, and the newer version has to win over the
      // closed state.
      auto sender = std::move(tx);
      if (c.send_before_drop) {
        ASSERT_TRUE(sender.send(1));
      }
    }
    test::drain(context);
    ASSERT_TRUE(waiter.succeeded());
    if (c.send_before_drop) {
      EXPECT_TRUE(waiter.value().has_value());
      EXPECT_EQ(rx.borrow(), 1);
    }
    auto after = rx.try_changed();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind(), Kind::closed);
    EXPECT_EQ(rx.has_changed().error().kind(), Kind::closed);
  }
}

TEST(Watch, SendNeedsAReceiverWhileSendReplaceStoresRegardless) {
  auto [tx, rx] = watch::channel<int>(0);
  { auto gone = std::move(rx); }
  auto refused = tx.send(5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value, 5);
  EXPECT_EQ(tx.borrow(), 0);

  EXPECT_EQ(tx.send_replace(6), 0);
  auto late = tx.subscribe();
  EXPECT_EQ(late.borrow(), 6);
  EXPECT_EQ(late.has_changed(), false) << "a new receiver has seen the current value";
}

TEST(Watch, SendIfModifiedNotifiesOnlyOnRealChanges) {
  auto [tx, rx] = watch::channel<int>(1);
  EXPECT_FALSE(tx.send_if_modified([](int& v) { return v == 2 ? (v = 3, true) : false; }));
  EXPECT_EQ(rx.has_changed(), false);
  EXPECT_TRUE(tx.send_if_modified([](int& v) { return v == 1 ? (v = 2, true) : false; }));
  EXPECT_EQ(rx.has_changed(), true);
  EXPECT_EQ(rx.borrow_and_update(), 2);
}

TEST(Watch, CancelledChangedLeavesTheChangeToBeSeen) {
  boost::asio::io_context context;
  auto [tx, rx] = watch::channel<int>(0);
  test::Probe<std::expected<void, ChannelError>> waiter(context, rx.changed());
  test::drain(context);
  // One handler does both, so the waiter cannot resume between the send and the cancel. An aborted
  // wait must leave the seen mark at 0 against version 1.
  boost::asio::post(context, [&, &tx = tx] {
    EXPECT_TRUE(tx.send(1).has_value());
    waiter.cancel();
  });
  test::drain(context);
  EXPECT_TRUE(waiter.aborted());
  EXPECT_EQ(rx.has_changed(), true);
}

TEST(Watch, ThreadWaitsForChangesFromACoroutineWithATimeOut) {
  boost::asio::io_context context;
  auto [tx, rx] = watch::channel<int>(0);
  EXPECT_EQ(rx.changed_blocking(20ms).error().kind(), Kind::timed_out);

  // The copy starts with seen mark 0, so values sent before the thread first waits still count as
  // new.
  std::thread watcher([rx = rx]() mutable {
    int last = 0;
    while (last < 100) {
      auto changed = rx.changed_blocking(10s);
      ASSERT_TRUE(changed) << changed.error().debug();
      // This may read a newer value than the one that ended the wait. Marking it seen keeps the
      // next wait from ending on a value already read, which would break the strict order below.
      int now = rx.borrow_and_update();
      ASSERT_GT(now, last) << "versions only move forward";
      last = now;
    }
  });
  test::run(context, [](watch::Sender<int>& tx) -> awaitable<void> {
    // The loop does not suspend, so the watcher may miss numbers in between; 100 stays as the
    // latest value and ends its loop.
    for (int i = 1; i <= 100; ++i) tx.send_replace(i);
    co_return;
  }(tx));
  watcher.join();
}

}  // namespace
}  // namespace tavio::runtime
