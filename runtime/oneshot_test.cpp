/*
 * Drives the one-value channel from both ends: threads that block, coroutines parked on an
 * io_context, and plain polling. A channel() call yields a sender and a receiver, which the cases
 * then drop, close, use twice or cancel in a chosen order. Where a coroutine has to be waiting
 * first, the context is drained before the other end acts, so the outcome doesn't hang on timing.
 */
#include "runtime/oneshot.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <string>
#include <thread>

#include "runtime/sync_test_util.h"

namespace tavio::runtime {
namespace {

using namespace std::chrono_literals;
using Kind = ChannelError::Kind;

TEST(Oneshot, DroppedSenderWakesTheWaitingReceiverWithClosed) {
  boost::asio::io_context context;
  auto [tx, rx] = oneshot::channel<std::string>();
  test::Probe<std::expected<std::string, ChannelError>> waiter(context, rx.recv());
  test::drain(context);
  // Shows that the receive is parked; had it finished here, the result below would say nothing
  // about being woken by the drop.
  ASSERT_FALSE(waiter.done());

  { auto gone = std::move(tx); }
  test::drain(context);
  ASSERT_TRUE(waiter.succeeded());
  ASSERT_FALSE(waiter.value());
  EXPECT_EQ(waiter.value().error().kind(), Kind::closed);
  EXPECT_EQ(waiter.value().error().message(), "channel closed");
}

TEST(Oneshot, DroppedSenderWakesABlockedThread) {
  auto [tx, rx] = oneshot::channel<int>();
  std::thread thread([rx = std::move(rx)]() mutable {
    EXPECT_EQ(rx.recv_blocking(10s).error().kind(), Kind::closed);
  });
  // Gives the thread time to block first. If the drop wins the race instead, the receive must
  // report closed all the same.
  std::this_thread::sleep_for(5ms);
  { auto gone = std::move(tx); }
  thread.join();
}

TEST(Oneshot, DeliversOnceAndThenReportsClosed) {
  auto [tx, rx] = oneshot::channel<std::unique_ptr<int>>();
  EXPECT_EQ(rx.try_recv().error().kind(), Kind::empty);
  ASSERT_TRUE(tx.send(std::make_unique<int>(4)));

  auto again = tx.send(std::make_unique<int>(5));
  ASSERT_FALSE(again) << "a sender is used up by its send";
  // The refused value travels back inside the error, so a move-only payload is not lost: the 5 is
  // the caller's again.
  EXPECT_EQ(*again.error().value, 5);

  auto value = rx.try_recv();
  ASSERT_TRUE(value);
  EXPECT_EQ(**value, 4);
  EXPECT_EQ(rx.try_recv().error().kind(), Kind::closed);
}

TEST(Oneshot, SendToAGoneOrClosedReceiverHandsTheValueBack) {
  struct Case {
    const char* name;
    bool drop;
  };
  for (auto c : {Case{"dropped", true}, Case{"closed", false}}) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = oneshot::channel<std::string>();
    // The optional lets one case destroy the receiver and the other keep it alive but closed.
    auto receiver = std::make_optional(std::move(rx));
    if (c.drop) {
      receiver.reset();
    } else {
      receiver->close();
    }
    EXPECT_TRUE(tx.is_closed());
    auto refused = tx.send("ack");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error.kind(), Kind::closed);
    EXPECT_EQ(refused.error().value, "ack");
  }
}

TEST(Oneshot, ValueSentBeforeCloseCanStillBeReceived) {
  auto [tx, rx] = oneshot::channel<int>();
  ASSERT_TRUE(tx.send(9));
  rx.close();
  EXPECT_EQ(rx.try_recv().value_or(0), 9);
}

TEST(Oneshot, CancelledReceiveLeavesTheValue) {
  boost::asio::io_context context;
  auto [tx, rx] = oneshot::channel<int>();
  test::Probe<std::expected<int, ChannelError>> waiter(context, rx.recv());
  test::drain(context);
  // Sending and cancelling in one handler leaves the parked receive no chance to resume in
  // between. The cancel thus meets a wait whose value has already been sent, and the 3 must stay
  // in the channel for the next receive.
  boost::asio::post(context, [&, tx = std::move(tx)]() mutable {
    EXPECT_TRUE(tx.send(3).has_value());
    waiter.cancel();
  });
  test::drain(context);
  EXPECT_TRUE(waiter.aborted());
  EXPECT_EQ(rx.try_recv().value_or(0), 3);
}

TEST(Oneshot, ThreadSendsAndCoroutineReceives) {
  boost::asio::io_context context;
  auto [tx, rx] = oneshot::channel<int>();
  std::thread thread([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(tx.send(11).has_value());
  });
  auto value = test::run(context, rx.recv());
  thread.join();
  EXPECT_EQ(value.value_or(0), 11);
}

}  // namespace
}  // namespace tavio::runtime
