/*
 * Exercises broadcast channels bounded either by a count of values or by the total weight that a
 * caller's function assigns to them. The single-threaded tests send first and then poll with
 * try_recv, so lag, order and the final empty result are exact. Tests with suspended receivers
 * drive an io_context through the shared test helpers. The stress tests send from plain threads,
 * and their receivers loop until they see closed, so the last sender has to be destroyed before
 * their results are collected.
 */
#include "runtime/broadcast.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "runtime/sync_test_util.h"

namespace tavio::runtime {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using Kind = ChannelError::Kind;

TEST(Broadcast, ReceiverThatFellBehindGetsLaggedOnceThenTheOldestHeldValue) {
  struct Case {
    std::size_t capacity;
    int sent;
    std::uint64_t missed;  // 0: no lag
  };
  // With capacity 4 and ten sends, values 0 to 5 are overwritten: the receiver gets Lagged(6)
  // once, then 6, 7, 8 and 9. Sending exactly 32 into capacity 32 loses nothing; one more loses
  // one.
  for (auto c : {Case{32, 33, 1}, Case{32, 32, 0}, Case{4, 10, 6}, Case{1, 3, 2}}) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << ", sent " << c.sent);
    auto [tx, rx] = broadcast::channel<int>(c.capacity);
    for (int i = 0; i < c.sent; ++i) ASSERT_TRUE(tx.send(i));

    int expected_next = 0;
    if (c.missed > 0) {
      auto lag = rx.try_recv();
      ASSERT_FALSE(lag);
      EXPECT_EQ(lag.error(), ChannelError::lagged(c.missed));
      EXPECT_EQ(lag.error().debug(), "Lagged(" + std::to_string(c.missed) + ")");
      // Values are numbered from 0, so the number missed is also the oldest value still held.
      expected_next = static_cast<int>(c.missed);
    }
    for (int i = expected_next; i < c.sent; ++i) {
      auto value = rx.try_recv();
      ASSERT_TRUE(value) << value.error().debug();
      EXPECT_EQ(*value, i);
    }
    // The sender is still alive here, so a drained receiver reports empty and not closed.
    EXPECT_EQ(rx.try_recv().error().kind(), Kind::empty);
  }
}

TEST(Broadcast, EveryReceiverGetsItsOwnCopyOfWhatWasSentAfterItSubscribed) {
  auto [tx, first] = broadcast::channel<std::string>(8);
  // A successful send yields the number of receivers, which grows from 1 to 2 once the second has
  // subscribed.
  ASSERT_EQ(tx.send("before"), 1u);
  auto second = tx.subscribe();
  ASSERT_EQ(tx.send("after"), 2u);

  EXPECT_EQ(first.try_recv().value_or(""), "before");
  EXPECT_EQ(first.try_recv().value_or(""), "after");
  EXPECT_EQ(second.try_recv().value_or(""), "after");
  EXPECT_EQ(second.try_recv().error().kind(), Kind::empty);
}

TEST(Broadcast, ClosedComesOnlyAfterTheReceiverDrained) {
  boost::asio::io_context context;
  auto [tx, rx] = broadcast::channel<int>(8);
  {
    // Moving the sender into this block makes both handles die at its end, so the channel closes
    // while 1 and 2 are still unread. A sender left outside would keep the receive loop below
    // waiting forever.
    auto sender = std::move(tx);
    auto clone = sender;
    ASSERT_TRUE(sender.send(1));
    ASSERT_TRUE(clone.send(2));
  }
  // The receiver is a parameter and not a capture, because captures live in the lambda object and
  // not in the coroutine frame.
  auto received =
      test::run(context, [](broadcast::Receiver<int>& rx) -> awaitable<std::vector<int>> {
        std::vector<int> values;
        for (;;) {
          auto value = co_await rx.recv();
          if (!value) {
            EXPECT_EQ(value.error().kind(), Kind::closed);
            co_return values;
          }
          values.push_back(*value);
        }
      }(rx));
  EXPECT_EQ(received, (std::vector<int>{1, 2}));
}

TEST(Broadcast, AHeldValueIsReleasedOnceEveryReceiverReadItOrWentAway) {
  auto [tx, first] = broadcast::channel<std::shared_ptr<int>>(4);
  auto second = tx.subscribe();
  auto third = tx.subscribe();
  // A weak pointer shows when the channel lets go of the value without keeping it alive itself.
  std::weak_ptr<int> watched;
  {
    auto value = std::make_shared<int>(7);
    watched = value;
    ASSERT_TRUE(tx.send(std::move(value)));
  }
  // The received pointer is a temporary that dies with this statement, so afterwards only the
  // channel can hold the value.
  ASSERT_TRUE(first.try_recv());
  EXPECT_FALSE(watched.expired());  // two readers still to come
  { auto gone = std::move(second); }
  // Dropping the second receiver settles its share, but the third has still to read.
  EXPECT_FALSE(watched.expired());
  auto last = third.try_recv();
  ASSERT_TRUE(last);
  // The received pointer owns the value too, so it must be reset before the release can be
  // observed.
  last->reset();
  EXPECT_TRUE(watched.expired());
  // A receiver made after the send never counted as a reader.
  ASSERT_TRUE(tx.send(std::make_shared<int>(8)));
  auto late = tx.subscribe();
  EXPECT_TRUE(first.try_recv());
  EXPECT_TRUE(third.try_recv());
  EXPECT_EQ(late.try_recv().error().kind(), ChannelError::Kind::empty);
}

TEST(Broadcast, SendWithoutReceiversFailsAndHandsTheValueBack) {
  auto [tx, rx] = broadcast::channel<std::string>(4);
  { auto gone = std::move(rx); }
  auto refused = tx.send("nobody");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.kind(), Kind::closed);
  EXPECT_EQ(refused.error().value, "nobody");

  // Running out of receivers does not close the channel for good: a new subscription makes sends
  // succeed again.
  auto late = tx.subscribe();
  EXPECT_EQ(tx.send("somebody"), 1u);
  EXPECT_EQ(late.try_recv().value_or(""), "somebody");
}

TEST(Broadcast, WaitingReceiversWakeAndACancelledOneKeepsItsPosition) {
  boost::asio::io_context context;
  auto [tx, cancelled_rx] = broadcast::channel<int>(4);
  auto other_rx = tx.subscribe();
  test::Probe<std::expected<int, ChannelError>> cancelled(context, cancelled_rx.recv());
  test::Probe<std::expected<int, ChannelError>> other(context, other_rx.recv());
  // Lets both receives reach their wait before anything is sent.
  test::drain(context);

  // The value and the cancellation meet inside one handler of the tasks' executor.
  boost::asio::post(context, [&, &tx = tx] {
    EXPECT_TRUE(tx.send(5).has_value());
    // The waiting receive cannot resume until this handler returns, so the cancellation arrives
    // after the value is available but before it is taken.
    cancelled.cancel();
  });
  test::drain(context);

  EXPECT_TRUE(cancelled.aborted());
  ASSERT_TRUE(other.succeeded());
  EXPECT_EQ(other.value(), 5);
  // A receive that was cancelled must not advance its receiver, so 5 is still next. The fallback
  // of -1 cannot be mistaken for the value sent.
  EXPECT_EQ(cancelled_rx.try_recv().value_or(-1), 5);
}

TEST(Broadcast, ConcurrentSendersAndReceiversAccountForEveryValue) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 2000;
  constexpr int kTotal = kSenders * kPerSender;
  boost::asio::thread_pool pool(3);
  // Only 16 places for 8000 values, so receivers may well lag; the test checks that losses are
  // counted, not that there are none.
  auto [tx, first_rx] = broadcast::channel<std::pair<int, int>>(16);

  struct Tally {
    int received = 0;
    std::uint64_t missed = 0;
    bool in_order = true;
  };
  // Order is checked per sender, since the interleaving of senders is not fixed. Gaps are allowed:
  // 4 then 9 from one sender is fine, but a following 9 or 7 clears in_order.
  auto tally = [](std::map<int, int>& last, Tally& t, std::pair<int, int> v) {
    auto [sender, i] = v;
    auto it = last.find(sender);
    if (it != last.end() && it->second >= i) t.in_order = false;
    last[sender] = i;
    ++t.received;
  };

  std::vector<std::future<Tally>> coroutine_results;
  std::vector<broadcast::Receiver<std::pair<int, int>>> receivers;
  // All three receivers exist before the first send, so each must account for all 8000 values.
  receivers.push_back(std::move(first_rx));
  receivers.push_back(tx.subscribe());
  auto thread_rx = tx.subscribe();
  for (auto& rx : receivers) {
    // Each coroutine has its own strand, so its steps never overlap although the pool has three
    // threads. The receiver and the tally function are passed as parameters and so live in the
    // coroutine frame, beyond this loop iteration.
    coroutine_results.push_back(boost::asio::co_spawn(
        boost::asio::make_strand(pool),
        [](broadcast::Receiver<std::pair<int, int>> rx, auto tally) -> awaitable<Tally> {
          Tally t;
          std::map<int, int> last;
          for (;;) {
            auto value = co_await rx.recv();
            if (value) {
              tally(last, t, *value);
            } else if (value.error().is(Kind::lagged)) {
              // A lag is not the end of the stream: add the loss and go on receiving.
              t.missed += value.error().missed();
            } else {
              EXPECT_EQ(value.error().kind(), Kind::closed);
              co_return t;
            }
          }
        }(std::move(rx), tally),
        boost::asio::use_future));
  }
  std::promise<Tally> thread_result;
  std::thread receiver_thread([&, rx = std::move(thread_rx)]() mutable {
    Tally t;
    std::map<int, int> last;
    for (;;) {
      // The time-out turns a lost wake-up into a failure: timed_out reaches the last branch, fails
      // the check for closed and ends the loop.
      auto value = rx.recv_blocking(10s);
      if (value) {
        tally(last, t, *value);
      } else if (value.error().is(Kind::lagged)) {
        t.missed += value.error().missed();
      } else {
        EXPECT_EQ(value.error().kind(), Kind::closed);
        break;
      }
    }
    thread_result.set_value(t);
  });

  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    // Each thread owns a copy of the sender, which goes away with the thread.
    senders.emplace_back([tx = tx, s]() mutable {
      for (int i = 0; i < kPerSender; ++i) ASSERT_TRUE(tx.send({s, i}));
    });
  }
  // Once the threads are joined, only the original sender is left, and the next statement destroys
  // it. That closes the channel; without it the get() calls below would never return.
  for (auto& sender : senders) sender.join();
  { auto last = std::move(tx); }

  std::vector<Tally> tallies;
  for (auto& result : coroutine_results) tallies.push_back(result.get());
  tallies.push_back(thread_result.get_future().get());
  receiver_thread.join();
  pool.join();
  for (const auto& t : tallies) {
    EXPECT_TRUE(t.in_order);
    // For example, 7990 received and 10 missed make 8000. A value lost without being reported, or
    // delivered twice, breaks the sum.
    EXPECT_EQ(t.received + t.missed, static_cast<std::uint64_t>(kTotal));
    // The newest values stay held after the senders finish, so even a receiver that lagged
    // throughout reads some.
    EXPECT_GT(t.received, 0);
  }
}

std::size_t weight_of(const std::string& value) { return value.size(); }

TEST(BroadcastHolding, AReaderThatPausedGetsEverythingUpToTheWeightThenLagsPastIt) {
  struct Case {
    std::size_t max_weight;
    int sent;              // values of weight 10
    std::uint64_t missed;  // 0: none lost
  };
  // Far more values than any fixed capacity would keep, as long as their weight fits.
  for (auto c : {Case{100'000, 5000, 0}, Case{100, 10, 0}, Case{100, 11, 1}, Case{95, 30, 21},
                 Case{5, 3, 2}}) {
    SCOPED_TRACE(::testing::Message() << "max " << c.max_weight << ", sent " << c.sent);
    auto [tx, rx] = broadcast::holding_channel<std::string>(c.max_weight, &weight_of);
    auto fast = tx.subscribe();
    for (int i = 0; i < c.sent; ++i) {
      // Ten zero-padded digits and the terminator, which gives every value the same weight.
      char text[11];
      std::snprintf(text, sizeof text, "%010d", i);
      ASSERT_TRUE(tx.send(text));
      // One reader keeping up changes nothing for the one that does not.
      ASSERT_EQ(fast.try_recv().value_or(""), text);
    }
    int next = 0;
    if (c.missed > 0) {
      auto lag = rx.try_recv();
      ASSERT_FALSE(lag);
      EXPECT_EQ(lag.error(), ChannelError::lagged(c.missed));
      next = static_cast<int>(c.missed);
    }
    for (; next < c.sent; ++next) {
      auto value = rx.try_recv();
      ASSERT_TRUE(value) << value.error().debug();
      EXPECT_EQ(std::stoi(*value), next);
    }
    EXPECT_EQ(rx.try_recv().error().kind(), Kind::empty);
  }
}

// At weight 1 the 50 values stay far below the limit of 1000, so a release can only come from
// reading or from a receiver going away.
std::size_t one_unit(const std::shared_ptr<int>&) { return 1; }

TEST(BroadcastHolding, ValuesAreReleasedOnceReadAndALateReceiverStartsAtTheTail) {
  auto [tx, first] = broadcast::holding_channel<std::shared_ptr<int>>(1000, &one_unit);
  auto second = tx.subscribe();
  std::vector<std::weak_ptr<int>> watched;
  for (int i = 0; i < 50; ++i) {
    auto value = std::make_shared<int>(i);
    watched.push_back(value);
    ASSERT_TRUE(tx.send(std::move(value)));
  }
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(first.try_recv());
  EXPECT_FALSE(watched[0].expired());  // the second reader has still to read them
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(second.try_recv());
  // After 25 reads the second receiver is done with indices 0 to 24, and 25 is the oldest it still
  // needs.
  EXPECT_TRUE(watched[24].expired());
  EXPECT_FALSE(watched[25].expired());
  { auto gone = std::move(second); }
  // The first receiver has read everything, so dropping the second frees the remaining 25 to 49
  // without another read.
  EXPECT_TRUE(watched[49].expired());

  auto late = tx.subscribe();
  ASSERT_TRUE(tx.send(std::make_shared<int>(50)));
  EXPECT_EQ(*late.try_recv().value_or(nullptr), 50);
  EXPECT_EQ(**first.try_recv(), 50);
}

std::size_t pair_weight(const std::pair<int, int>&) { return 8; }

TEST(BroadcastHolding, ASlowThreadReaderMissesNothingFromConcurrentSenders) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 5000;
  // 20,000 values of weight 8 come to 160,000, far below the limit, so here a lag would be an
  // error.
  auto [tx, rx] = broadcast::holding_channel<std::pair<int, int>>(1 << 30, &pair_weight);
  std::thread reader([rx = std::move(rx)]() mutable {
    std::map<int, int> last;
    int received = 0;
    for (;;) {
      auto value = rx.recv_blocking(10s);
      if (!value) {
        // A lag or a time-out also ends up here and fails the test.
        EXPECT_EQ(value.error().kind(), Kind::closed);
        break;
      }
      if (received % 1000 == 0) std::this_thread::sleep_for(2ms);  // falls behind now and then
      auto [sender, i] = *value;
      // Stricter than a check for rising numbers: each sender's values must start at 0 and go up
      // by exactly one.
      EXPECT_EQ(last.contains(sender) ? last[sender] + 1 : 0, i);
      last[sender] = i;
      ++received;
    }
    EXPECT_EQ(received, kSenders * kPerSender);
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([tx = tx, s]() mutable {
      for (int i = 0; i < kPerSender; ++i) ASSERT_TRUE(tx.send({s, i}));
    });
  }
  for (auto& sender : senders) sender.join();
  { auto last = std::move(tx); }
  reader.join();
}

}  // namespace
}  // namespace tavio::runtime
