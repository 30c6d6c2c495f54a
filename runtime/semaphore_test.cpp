/*
 * Checks the order in which waiters get permits, what cancellation and closing do to them, and the
 * limit on holders under real threads. The first three tests step a single-threaded io_context by
 * hand: each drain lets the coroutines run until they wait again, which fixes their place in line.
 * The last one uses a thread pool instead.
 */
#include "runtime/semaphore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <vector>

#include "runtime/sync_test_util.h"

namespace tavio::runtime {
namespace {

using boost::asio::awaitable;
using SemaphoreErrorKind = Semaphore::Error::Kind;

// Logs id for a permit and -id for a failed acquire. The permit moves into kept, so it stays taken
// until the test clears that vector.
awaitable<void> acquire_and_log(Semaphore& semaphore, std::vector<int>& log, int id,
                                std::vector<Semaphore::Permit>& kept) {
  auto permit = co_await semaphore.acquire();
  if (!permit) {
    log.push_back(-id);
    co_return;
  }
  log.push_back(id);
  kept.push_back(std::move(*permit));
}

TEST(Semaphore, PermitsGoToWaitersInArrivalOrderAndComeBackWithThePermit) {
  boost::asio::io_context context;
  Semaphore semaphore(1);
  std::vector<int> log;
  std::vector<Semaphore::Permit> kept;
  auto first = semaphore.try_acquire();
  ASSERT_TRUE(first);
  for (int id = 1; id <= 3; ++id) {
    // The temporary Probe may go at once, because the completion handler shares its state.
    // Draining inside the loop queues the ids as 1, 2, 3.
    test::Probe<void>(context, acquire_and_log(semaphore, log, id, kept));
    test::drain(context);
  }
  first->release();
  // The release has already handed the permit to waiter 1, which has not resumed yet, so the count
  // is still 0.
  EXPECT_EQ(semaphore.try_acquire().error().kind, SemaphoreErrorKind::no_permits) << "no barging past the line";
  test::drain(context);
  EXPECT_EQ(log, (std::vector<int>{1}));
  // Destroying waiter 1's permit passes it to waiter 2; the second clear does the same for waiter
  // 3.
  kept.clear();
  test::drain(context);
  kept.clear();
  test::drain(context);
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
  kept.clear();
  EXPECT_EQ(semaphore.available_permits(), 1u);
}

TEST(Semaphore, CancelledWaiterNeverKeepsAPermit) {
  struct Case {
    const char* name;
    bool cancel_after_grant;
  };
  for (auto c : {Case{"cancelled in line", false}, Case{"cancelled after grant", true}}) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context context;
    Semaphore semaphore(1);
    std::vector<int> log;
    std::vector<Semaphore::Permit> kept;
    auto held = semaphore.try_acquire();
    test::Probe<void> cancelled(context, acquire_and_log(semaphore, log, 1, kept));
    test::drain(context);
    test::Probe<void> patient(context, acquire_and_log(semaphore, log, 2, kept));
    test::drain(context);

    // One handler does both steps, so waiter 1 cannot run in between. Released first, the permit
    // is granted to waiter 1 and must move on to waiter 2; cancelled first, waiter 1 has left the
    // line before the release.
    boost::asio::post(context, [&] {
      if (c.cancel_after_grant) {
        held->release();
        cancelled.cancel();
      } else {
        cancelled.cancel();
        held->release();
      }
    });
    test::drain(context);
    EXPECT_TRUE(cancelled.aborted());
    // Cancellation ends waiter 1 with an exception inside acquire, so it logs neither 1 nor -1.
    EXPECT_EQ(log, (std::vector<int>{2}));
    kept.clear();
    EXPECT_EQ(semaphore.available_permits(), 1u);
  }
}

TEST(Semaphore, CloseFailsWaitingAndLaterAcquiresButKeepsHeldPermits) {
  boost::asio::io_context context;
  Semaphore semaphore(1);
  std::vector<int> log;
  std::vector<Semaphore::Permit> kept;
  auto held = semaphore.try_acquire();
  test::Probe<void> waiter(context, acquire_and_log(semaphore, log, 1, kept));
  test::drain(context);

  semaphore.close();
  test::drain(context);
  EXPECT_EQ(log, (std::vector<int>{-1}));
  auto late = semaphore.try_acquire();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, SemaphoreErrorKind::closed);
  EXPECT_EQ(late.error().message(), "semaphore closed");
  EXPECT_TRUE(held.has_value());
  held->release();
}

TEST(Semaphore, NeverMoreHoldersThanPermitsUnderContention) {
  constexpr int kTasks = 12;
  constexpr int kRounds = 200;
  Semaphore semaphore(2);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  boost::asio::thread_pool pool(4);
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.push_back(boost::asio::co_spawn(
        boost::asio::make_strand(pool),
        [&]() -> awaitable<void> {
          for (int round = 0; round < kRounds; ++round) {
            auto permit = co_await semaphore.acquire();
            EXPECT_TRUE(permit.has_value());
            int now = ++inside;
            int seen = most.load();
            // Raises most to now unless another thread got there first. A failed exchange reloads
            // seen: with now at 2 and most just set to 2 elsewhere, the loop ends.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Yields while holding the permit, so that other tasks get to run and compete for it.
            co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                       boost::asio::use_awaitable);
            // Comes before the permit is destroyed at the end of the round, so inside never counts
            // a task that has already given its permit back.
            --inside;
          }
        },
        boost::asio::use_future));
  }
  for (auto& task : tasks) task.get();
  pool.join();
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(semaphore.available_permits(), 2u);
}

}  // namespace
}  // namespace tavio::runtime
