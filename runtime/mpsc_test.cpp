/*
 * Drives the bounded and unbounded channels through plain calls, hand-stepped coroutines, real
 * threads and whole runtimes. The single-threaded tests fix the exact order of events: a coroutine
 * is started on an io_context, drained until it parks, and only then is the channel changed under
 * it. Most of them use a capacity of 1, so one queued item or one promised place is enough to make
 * the channel full. The threaded tests give up that control and check totals, per-producer order
 * and that receivers end once the senders are gone. The last two check that destroying an executor
 * also destroys the channel ends owned by tasks parked on it.
 */
#include "runtime/mpsc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/sync_test_util.h"

namespace tavio::runtime {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using Kind = ChannelError::Kind;

// The payload is move-only, so a refused value can come back only by being moved through
// SendError. With capacity 1 and "first" queued, has_room() computes 1 + 0 < 1, which is false,
// hence "full".
TEST(Mpsc, TrySendOnFullChannelHandsTheValueBackIntact) {
  auto [tx, rx] = mpsc::channel<std::unique_ptr<std::string>>(1);
  ASSERT_TRUE(tx.try_send(std::make_unique<std::string>("first")));

  auto refused = tx.try_send(std::make_unique<std::string>("second"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.kind(), Kind::full);
  EXPECT_EQ(refused.error().error.message(), "no available capacity");
  ASSERT_TRUE(refused.error().value);
  EXPECT_EQ(*refused.error().value, "second");

  EXPECT_EQ(**rx.try_recv(), "first");
  // The very pointer that was refused is sent again; taking "first" brought the queue back to 0
  // items, so it now fits.
  EXPECT_TRUE(tx.try_send(std::move(refused.error().value)));
  EXPECT_EQ(**rx.try_recv(), "second");
}

// close() and the receiver's destructor both clear `accepting`, so a sender must see the same
// refusal either way, although the channel has four free places.
TEST(Mpsc, SendsAfterTheReceiverClosedOrLeftAreRefusedWithTheValue) {
  struct Case {
    const char* name;
    bool drop_receiver;
  };
  for (auto c : {Case{"close", false}, Case{"drop", true}}) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = mpsc::channel<std::string>(4);
    // Held in an optional so that reset() can run the destructor at a chosen moment. The
    // moved-from `rx` has a null state and releases nothing later.
    auto receiver = std::make_optional(std::move(rx));
    if (c.drop_receiver) {
      receiver.reset();
    } else {
      receiver->close();
    }
    EXPECT_TRUE(tx.is_closed());
    auto refused = tx.try_send("late");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error.kind(), Kind::closed);
    EXPECT_EQ(refused.error().value, "late");
    // `accepting` is checked before any waiting, so the answer is "closed" and not "timed out".
    auto blocking = tx.send_blocking("late too", 10ms);
    ASSERT_FALSE(blocking);
    EXPECT_EQ(blocking.error().error.kind(), Kind::closed);
    EXPECT_EQ(blocking.error().value, "late too");
  }
}

// take() looks at the queue before it looks at finished(), which is why 1, 2 and 3 come out first
// in each case.
TEST(Mpsc, ReceiverDrainsQueuedItemsBeforeClosed) {
  struct Case {
    const char* name;
    bool bounded;
    bool close_by_receiver;
  };
  for (auto c :
       {Case{"bounded, senders gone", true, false}, Case{"unbounded, senders gone", false, false},
        Case{"bounded, receiver closed", true, true}}) {
    SCOPED_TRACE(c.name);
    auto channel = c.bounded ? mpsc::channel<int>(8) : mpsc::unbounded_channel<int>();
    auto rx = std::move(channel.second);
    // Keeps one sender alive in the receiver-closed case, so the sender count stays above zero and
    // only close() can end the stream. In the other cases both senders die with the inner block.
    std::optional<mpsc::Sender<int>> kept;
    {
      auto tx = std::move(channel.first);
      auto second = tx;
      ASSERT_TRUE(tx.try_send(1));
      ASSERT_TRUE(second.try_send(2));
      ASSERT_TRUE(tx.try_send(3));
      if (c.close_by_receiver) {
        rx.close();
        kept.emplace(tx);
      }
    }

    boost::asio::io_context context;
    auto received = test::run(context, [](mpsc::Receiver<int>& rx) -> awaitable<std::vector<int>> {
      std::vector<int> items;
      for (;;) {
        auto item = co_await rx.recv();
        if (!item) {
          EXPECT_EQ(item.error().kind(), Kind::closed);
          EXPECT_EQ(item.error().message(), "channel closed");
          co_return items;
        }
        items.push_back(*item);
      }
    }(rx));
    EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
  }
}

TEST(Mpsc, WaitingSendersGetPlacesInArrivalOrder) {
  boost::asio::io_context context;
  auto [tx, rx] = mpsc::channel<int>(1);
  ASSERT_TRUE(tx.try_send(0));
  std::vector<test::Probe<void>> senders;
  for (int id = 1; id <= 3; ++id) {
    // The lambda captures nothing and takes its sender and id as parameters: those live in the
    // coroutine frame, whereas captures would live in a closure that is gone after this statement.
    senders.emplace_back(context, [](mpsc::Sender<int> tx, int id) -> awaitable<void> {
      auto sent = co_await tx.send(id);
      EXPECT_TRUE(sent.has_value());
    }(tx, id));
    test::drain(context);  // parks this sender before the next one starts
  }
  // A non-waiting sender must not overtake the queue even when a place frees up.
  EXPECT_EQ(*rx.try_recv(), 0);
  // Taking 0 made grant_room() reserve the freed place for sender 1, which has not run yet.
  // has_room() is therefore 0 + 1 < 1, false, and 99 is refused although the queue is empty.
  EXPECT_EQ(tx.try_send(99).error().error.kind(), Kind::full);
  test::drain(context);

  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    auto item = rx.try_recv();
    ASSERT_TRUE(item) << i;
    order.push_back(*item);
    // Lets the sender just granted a place turn it into an item; without this step the next
    // try_recv() would find the queue empty.
    test::drain(context);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  for (auto& sender : senders) EXPECT_TRUE(sender.succeeded());
}

// Cancellation reaches a task through its own executor; a wake-up that is already on its way
// when the cancellation arrives must not take the item either. `on_executor` runs the steps
// inside one handler of the task's executor, as a sibling task (a select, a time-out) would.
void on_executor(boost::asio::io_context& context, std::function<void()> steps) {
  // post() never runs the steps inside this call. They run during the drain below, before the
  // function returns, so callers may capture their locals by reference.
  boost::asio::post(context, std::move(steps));
  test::drain(context);
}

// Waking a receiver only signals readiness; an item leaves the queue in take() alone. A receiver
// cancelled between its wake-up and its take() therefore leaves 7 for the next call.
TEST(Mpsc, CancelledReceiverDoesNotSwallowTheItem) {
  struct Case {
    const char* name;
    bool send_before_cancel;  // the receiver is already woken when the cancellation arrives
  };
  for (auto c : {Case{"cancelled while parked", false}, Case{"cancelled after wake-up", true}}) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context context;
    auto [tx, rx] = mpsc::channel<int>(4);
    test::Probe<std::expected<int, ChannelError>> receiver(context, rx.recv());
    test::drain(context);
    ASSERT_FALSE(receiver.done());

    on_executor(context, [&, &tx = tx] {
      if (c.send_before_cancel) {
        EXPECT_TRUE(tx.try_send(7).has_value());
      }
      receiver.cancel();
      if (!c.send_before_cancel) {
        EXPECT_TRUE(tx.try_send(7).has_value());
      }
    });

    ASSERT_TRUE(receiver.done());
    EXPECT_TRUE(receiver.aborted());
    EXPECT_EQ(*rx.try_recv(), 7);
  }
}

// A grant is a count in `reserved`, so a cancelled sender that holds one must give it back. If it
// did not, has_room() would stay at 0 + 1 < 1 and this channel would refuse every send. Giving it
// back lowers `reserved` to 0, and grant_room() raises it to 1 again for "patient".
TEST(Mpsc, CancelledSenderLeavesNoTraceAndPassesItsPlaceOn) {
  struct Case {
    const char* name;
    bool grant_before_cancel;  // a place was already promised to the cancelled sender
  };
  for (auto c : {Case{"cancelled while parked", false}, Case{"cancelled after its grant", true}}) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context context;
    auto [tx, rx] = mpsc::channel<std::string>(1);
    ASSERT_TRUE(tx.try_send("queued"));
    test::Probe<void> cancelled(context, [](mpsc::Sender<std::string> tx) -> awaitable<void> {
      (void)co_await tx.send("cancelled");
    }(tx));
    test::drain(context);
    test::Probe<void> patient(context, [](mpsc::Sender<std::string> tx) -> awaitable<void> {
      auto sent = co_await tx.send("patient");
      EXPECT_TRUE(sent.has_value());
    }(tx));
    test::drain(context);

    on_executor(context, [&, &rx = rx] {
      // Taking the item here promises the place to the first sender, whose cancellation follows
      // before its coroutine can go on.
      if (c.grant_before_cancel) {
        EXPECT_EQ(*rx.try_recv(), "queued");
      }
      cancelled.cancel();
      if (!c.grant_before_cancel) {
        EXPECT_EQ(*rx.try_recv(), "queued");
      }
    });

    EXPECT_TRUE(cancelled.aborted());
    EXPECT_TRUE(patient.succeeded());
    EXPECT_EQ(*rx.try_recv(), "patient");
    // "empty" and not "closed", because `tx` is still alive; it also shows that "cancelled" was
    // never queued.
    EXPECT_EQ(rx.try_recv().error().kind(), Kind::empty);
  }
}

TEST(Mpsc, DroppingTheReceiverReleasesWaitingSendersWithTheirValues) {
  boost::asio::io_context context;
  auto [tx, rx] = mpsc::channel<std::string>(1);
  ASSERT_TRUE(tx.try_send("queued"));
  test::Probe<std::expected<void, SendError<std::string>>> sender(context, tx.send("waiting"));
  test::drain(context);
  ASSERT_FALSE(sender.done());

  { auto gone = std::move(rx); }
  test::drain(context);
  // The probe succeeded because the coroutine ended normally; the refusal is in the value it
  // returned. After waking, send() checks `accepting` before it uses a place, so "waiting" is
  // still in its frame to hand back.
  ASSERT_TRUE(sender.succeeded());
  ASSERT_FALSE(sender.value());
  EXPECT_EQ(sender.value().error().error.kind(), Kind::closed);
  EXPECT_EQ(sender.value().error().value, "waiting");
}

TEST(Mpsc, BlockingCallsTimeOutAndHandBackTheValue) {
  auto [tx, rx] = mpsc::channel<int>(1);
  // The sender is alive and nothing is queued, so only the time limit can end this wait.
  EXPECT_EQ(rx.recv_blocking(20ms).error().kind(), Kind::timed_out);
  ASSERT_TRUE(tx.try_send(1));
  auto refused = tx.send_blocking(2, 20ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.kind(), Kind::timed_out);
  EXPECT_EQ(refused.error().value, 2);
  // The timed-out sender left the queue: the freed place goes to the next caller.
  EXPECT_EQ(*rx.recv_blocking(), 1);
  // Had the timed-out sender stayed queued, taking 1 would have reserved the place for it, and 0 +
  // 1 < 1 would refuse 3.
  EXPECT_TRUE(tx.try_send(3));
}

TEST(Mpsc, ATimedSendEitherDeliversOrHandsTheValueBackAndKeepsNoPlace) {
  enum class Meanwhile { nothing, take_one, drop_receiver };
  struct Case {
    const char* name;
    Meanwhile after_5s;
    std::optional<Kind> refused;  // none: delivered
    // Compared for equality, which works because the runtime's clock is virtual: the wait ends
    // exactly at 5s or 10s.
    Duration took;
  };
  for (auto c : {Case{"a place frees in time", Meanwhile::take_one, std::nullopt, 5s},
                 Case{"no place within the limit", Meanwhile::nothing, Kind::timed_out, 10s},
                 Case{"the receiver goes", Meanwhile::drop_receiver, Kind::closed, 5s}}) {
    SCOPED_TRACE(c.name);
    Runtime rt{Runtime::Options{.virtual_time = true}};
    auto [tx, rx] = mpsc::channel<std::unique_ptr<std::string>>(1);
    ASSERT_TRUE(tx.try_send(std::make_unique<std::string>("queued")));
    // The optional lets the spawned task destroy the receiver halfway through the send.
    std::optional<mpsc::Receiver<std::unique_ptr<std::string>>> receiver(std::move(rx));
    auto meanwhile = rt.spawn([&]() -> awaitable<void> {
      co_await sleep(5s);
      if (c.after_5s == Meanwhile::take_one) {
        EXPECT_EQ(**receiver->try_recv(), "queued");
      }
      if (c.after_5s == Meanwhile::drop_receiver) receiver.reset();
    });
    auto [sent, took] = rt.block_on(
        [&tx]() -> awaitable<std::pair<std::expected<void, SendError<std::unique_ptr<std::string>>>,
                                       Duration>> {
          const auto start = now();
          auto outcome = co_await tx.send_within(std::make_unique<std::string>("timed"), 10s);
          co_return std::make_pair(std::move(outcome), now() - start);
        });
    EXPECT_EQ(took, c.took);
    if (!c.refused) {
      ASSERT_TRUE(sent.has_value());
      EXPECT_EQ(**receiver->try_recv(), "timed");
      continue;
    }
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().error.kind(), *c.refused);
    ASSERT_TRUE(sent.error().value);
    EXPECT_EQ(*sent.error().value, "timed");
    // With the receiver gone there is no queue left to inspect.
    if (!receiver) continue;
    // The sender that gave up holds no place: the one freed next goes to the next caller, once.
    EXPECT_EQ(**receiver->try_recv(), "queued");
    // Two sends tell both kinds of miscount apart: a leaked reservation would refuse the first,
    // and a place given back twice would let the second in.
    EXPECT_TRUE(tx.try_send(std::move(sent.error().value)));
    EXPECT_EQ(tx.try_send(std::make_unique<std::string>("one too many")).error().error.kind(),
              Kind::full);
  }
}

TEST(Mpsc, ThreadSendsCoroutineReceivesAndTheReverse) {
  boost::asio::io_context context;
  auto [to_coroutine, coroutine_rx] = mpsc::channel<int>(2);
  auto [to_thread, thread_rx] = mpsc::channel<int>(2);

  // The closure owns both ends, so when the thread finishes, or an ASSERT returns from it early,
  // its sender goes and the coroutine's loop ends with "closed".
  std::thread thread([tx = std::move(to_coroutine), rx = std::move(thread_rx)]() mutable {
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(tx.send_blocking(i));
      auto echoed = rx.recv_blocking(5s);
      ASSERT_TRUE(echoed);
      ASSERT_EQ(*echoed, i * 2);
    }
  });
  auto count =
      test::run(context, [](mpsc::Receiver<int> rx, mpsc::Sender<int> tx) -> awaitable<int> {
        int count = 0;
        while (auto item = co_await rx.recv()) {
          auto sent = co_await tx.send(*item * 2);
          EXPECT_TRUE(sent.has_value());
          ++count;
        }
        co_return count;
      }(std::move(coroutine_rx), std::move(to_thread)));
  thread.join();
  EXPECT_EQ(count, 100);
}

// Eight producers push 16000 items through 8 places, so they keep running into a full queue and
// both ways of waiting for a place are mixed.
TEST(Mpsc, ManyProducersOnThreadsAndCoroutinesLoseNothingAndKeepTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kCoroutines = 4;
  constexpr int kPerProducer = 2000;
  boost::asio::thread_pool pool(4);
  auto [tx, rx] = mpsc::channel<std::pair<int, int>>(8);

  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    threads.emplace_back([tx, id]() mutable {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send_blocking({id, i}));
    });
  }
  for (int id = kThreads; id < kThreads + kCoroutines; ++id) {
    // Each coroutine has its own strand: its own steps never overlap, while different producers
    // run in parallel on the pool's threads.
    boost::asio::co_spawn(
        boost::asio::make_strand(pool),
        [](mpsc::Sender<std::pair<int, int>> tx, int id) -> awaitable<void> {
          for (int i = 0; i < kPerProducer; ++i) {
            if (i % 3 == 0) {
              // Mix waiting sends with immediate ones.
              auto refused = tx.try_send({id, i});
              // Despite the name, a true value here means the item was sent. Otherwise the same
              // item goes through send() before the next `i`, which keeps this producer's order.
              if (refused) continue;
              auto sent = co_await tx.send(std::move(refused.error().value));
              EXPECT_TRUE(sent.has_value());
            } else {
              auto sent = co_await tx.send({id, i});
              EXPECT_TRUE(sent.has_value());
            }
          }
        }(tx, id),
        boost::asio::detached);
  }
  { auto last = std::move(tx); }

  // Carries the result from the pool to this thread. The completion handler refers to it, so it
  // must outlive that handler, which pool.join() ensures.
  std::promise<std::map<int, int>> result;
  boost::asio::co_spawn(
      boost::asio::make_strand(pool),
      [](mpsc::Receiver<std::pair<int, int>> rx) -> awaitable<std::map<int, int>> {
        std::map<int, int> next;
        while (auto item = co_await rx.recv()) {
          auto [id, i] = *item;
          // A producer not seen before starts at 0, and each item must be exactly the one
          // expected: after 0 and 1 only 2 passes, so a gap, a repeat or a swap fails.
          EXPECT_EQ(next[id], i) << "producer " << id;
          next[id] = i + 1;
        }
        co_return next;
      }(std::move(rx)),
      [&](std::exception_ptr, std::map<int, int> next) { result.set_value(std::move(next)); });

  auto next = result.get_future().get();
  for (auto& thread : threads) thread.join();
  pool.join();
  ASSERT_EQ(next.size(), static_cast<std::size_t>(kThreads + kCoroutines));
  // The last item is 1999, which leaves 2000 here; a producer whose tail was lost would show a
  // smaller number.
  for (auto [id, count] : next) EXPECT_EQ(count, kPerProducer) << "producer " << id;
}

// The frame owns the receiver, which shares ownership of the state whose queue the frame waits in.
// Nothing calls close(), so is_closed() can turn true only if the receiver's destructor ran.
TEST(Mpsc, ContextShutdownDestroysATaskParkedOnItsOwnReceiver) {
  auto [tx, rx] = mpsc::channel<int>(1);
  {
    boost::asio::io_context context;
    boost::asio::co_spawn(
        context,
        [](mpsc::Receiver<int> rx) -> awaitable<void> { (void)co_await rx.recv(); }(std::move(rx)),
        boost::asio::detached);
    test::drain(context);
    EXPECT_FALSE(tx.is_closed());
  }
  // The parked frame, and the receiver inside it, went with the context.
  EXPECT_TRUE(tx.is_closed());
}

TEST(Mpsc, RuntimeShutdownDestroysTasksParkedOnChannelsTheyOwn) {
  auto [tx, rx] = mpsc::channel<int>(1);
  // The worker threads start the task at a time of their own, so the task reports through this
  // second channel that its body has begun.
  auto [started_tx, started_rx] = mpsc::channel<int>(1);
  {
    Runtime rt(Runtime::Options{.worker_threads = 2});
    rt.spawn_detached(
        [](mpsc::Receiver<int> rx, mpsc::Sender<int> started) -> awaitable<void> {
          EXPECT_TRUE(started.try_send(1).has_value());
          (void)co_await rx.recv();
        }(std::move(rx), std::move(started_tx)),
        "parked receiver");
    // A time-out or a closed channel becomes 0 and fails the check, so a task that never starts
    // cannot hang the test.
    EXPECT_EQ(started_rx.recv_blocking(5s).value_or(0), 1);
    EXPECT_FALSE(tx.is_closed());
  }
  EXPECT_TRUE(tx.is_closed()) << "the parked task and its receiver went with the runtime";
}

}  // namespace
}  // namespace tavio::runtime
