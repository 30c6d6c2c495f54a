#include "runtime/async_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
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

awaitable<void> lock_and_record(AsyncMutex<std::vector<int>>& mutex, int id) {
  auto guard = co_await mutex.lock();
  guard->push_back(id);
}

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrderAndNobodyBargesIn) {
  boost::asio::io_context context;
  AsyncMutex<std::vector<int>> mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);

  std::vector<test::Probe<void>> waiters;
  for (int id = 1; id <= 5; ++id) {
    waiters.emplace_back(context, lock_and_record(mutex, id));
    test::drain(context);
  }
  held.reset();
  // Released with waiters in line: the lock went to the first of them, not to a newcomer.
  EXPECT_FALSE(mutex.try_lock());
  test::drain(context);

  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(AsyncMutex, CancelledWaiterIsSkippedAndNeverGetsTheLock) {
  struct Case {
    const char* name;
    bool cancel_after_hand_over;  // the lock was already handed to the waiter when cancelled
  };
  for (auto c : {Case{"cancelled in line", false}, Case{"cancelled after hand-over", true}}) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context context;
    AsyncMutex<std::vector<int>> mutex;
    auto held = mutex.try_lock();
    test::Probe<void> first(context, lock_and_record(mutex, 1));
    test::drain(context);
    test::Probe<void> second(context, lock_and_record(mutex, 2));
    test::drain(context);

    boost::asio::post(context, [&] {
      if (c.cancel_after_hand_over) {
        held.reset();
        first.cancel();
      } else {
        first.cancel();
        held.reset();
      }
    });
    test::drain(context);

    EXPECT_TRUE(first.aborted());
    EXPECT_TRUE(second.succeeded());
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard) << "the lock must be free again";
    EXPECT_EQ(**guard, (std::vector<int>{2}));
  }
}

TEST(AsyncMutex, GuardOfAnAbortedTaskReleasesTheLock) {
  boost::asio::io_context context;
  AsyncMutex<int> mutex;
  test::Probe<void> holder(context, [](AsyncMutex<int>& mutex) -> awaitable<void> {
    auto guard = co_await mutex.lock();
    *guard = 1;
    // Holds the lock across an await that never completes.
    auto again = co_await mutex.lock();
  }(mutex));
  test::drain(context);
  EXPECT_FALSE(mutex.try_lock());

  holder.cancel();
  test::drain(context);
  EXPECT_TRUE(holder.aborted());
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, 1);
}

TEST(AsyncMutex, ExcludesCoroutinesAndThreadsFromEachOtherUnderContention) {
  constexpr int kCoroutines = 8;
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  struct Shared {
    int counter = 0;
    bool inside = false;
    bool overlapped = false;
  };
  AsyncMutex<Shared> mutex;
  boost::asio::thread_pool pool(4);

  std::vector<std::future<void>> coroutines;
  for (int i = 0; i < kCoroutines; ++i) {
    coroutines.push_back(boost::asio::co_spawn(
        boost::asio::make_strand(pool),
        [](AsyncMutex<Shared>& mutex) -> awaitable<void> {
          for (int round = 0; round < kRounds; ++round) {
            auto guard = co_await mutex.lock();
            if (guard->inside) guard->overlapped = true;
            guard->inside = true;
            // Held across an await: another task must still not get in.
            co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                       boost::asio::use_awaitable);
            ++guard->counter;
            guard->inside = false;
          }
        }(mutex),
        boost::asio::use_future));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&mutex] {
      for (int round = 0; round < kRounds; ++round) {
        auto guard = mutex.lock_blocking();
        if (guard->inside) guard->overlapped = true;
        guard->inside = true;
        std::this_thread::yield();
        ++guard->counter;
        guard->inside = false;
      }
    });
  }
  for (auto& done : coroutines) done.get();
  for (auto& thread : threads) thread.join();
  pool.join();

  auto guard = mutex.lock_blocking();
  EXPECT_FALSE(guard->overlapped);
  EXPECT_EQ(guard->counter, (kCoroutines + kThreads) * kRounds);
}

awaitable<void> lock_at_place_and_record(AsyncMutex<std::vector<int>>& mutex, LockPlace place,
                                         int id) {
  auto guard = co_await mutex.lock(std::move(place));
  guard->push_back(id);
  // Held across an await, so a later place that barged in would show.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  guard->push_back(-id);
}

TEST(AsyncMutex, PlacesTakenInOrderGetTheLockInThatOrderHoweverTheirTasksRun) {
  constexpr int kTasks = 200;
  AsyncMutex<std::vector<int>> mutex;
  std::vector<LockPlace> places;
  for (int id = 1; id <= kTasks; ++id) places.push_back(mutex.reserve());
  // Ordinary waiters that come later queue behind every place.
  boost::asio::thread_pool pool(4);
  std::vector<std::future<void>> done;
  done.push_back(
      boost::asio::co_spawn(pool, lock_and_record(mutex, 9999), boost::asio::use_future));
  // The tasks start in reverse order, on several threads.
  for (int id = kTasks; id >= 1; --id) {
    done.push_back(
        boost::asio::co_spawn(pool, lock_at_place_and_record(mutex, std::move(places[id - 1]), id),
                              boost::asio::use_future));
  }
  for (auto& task : done) task.get();
  pool.join();

  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  std::vector<int> expected;
  for (int id = 1; id <= kTasks; ++id) {
    expected.push_back(id);
    expected.push_back(-id);
  }
  expected.push_back(9999);
  EXPECT_EQ(**guard, expected);
}

TEST(AsyncMutex, APlaceLeftUnusedOrCancelledNeverBlocksTheLine) {
  struct Case {
    const char* name;
    bool turn_came_first;  // the lock was already the place's when it went away
    bool cancel_task;      // a task waiting at the place is cancelled (else the place is dropped)
  };
  for (auto c : {Case{"dropped in line", false, false}, Case{"dropped at its turn", true, false},
                 Case{"task cancelled in line", false, true},
                 Case{"task cancelled at its turn", true, true}}) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context context;
    AsyncMutex<std::vector<int>> mutex;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    auto first = mutex.reserve();
    auto second = mutex.reserve();
    EXPECT_FALSE(mutex.try_lock()) << "places are waiters";
    test::Probe<void> next(context, lock_at_place_and_record(mutex, std::move(second), 2));
    std::optional<test::Probe<void>> waiting;
    if (c.cancel_task) {
      waiting.emplace(context, lock_at_place_and_record(mutex, std::move(first), 1));
    }
    test::drain(context);

    boost::asio::post(context, [&] {
      if (c.turn_came_first) held.reset();
      if (c.cancel_task) {
        waiting->cancel();
      } else {
        first = LockPlace();
      }
      if (!c.turn_came_first) held.reset();
    });
    test::drain(context);

    if (waiting) {
      EXPECT_TRUE(waiting->aborted());
    }
    EXPECT_TRUE(next.succeeded());
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard) << "the lock must be free again";
    EXPECT_EQ(**guard, (std::vector<int>{2, -2}));
  }
}

TEST(AsyncMutex, APlaceTakenWhileTheLockIsFreeHoldsIt) {
  boost::asio::io_context context;
  AsyncMutex<std::vector<int>> mutex;
  auto place = mutex.reserve();
  EXPECT_FALSE(mutex.try_lock()) << "the lock is the place's until its task is done";
  test::Probe<void> later(context, lock_and_record(mutex, 2));
  test::drain(context);
  test::Probe<void> owner(context, lock_at_place_and_record(mutex, std::move(place), 1));
  test::drain(context);
  EXPECT_TRUE(owner.succeeded());
  EXPECT_TRUE(later.succeeded());
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, (std::vector<int>{1, -1, 2}));
}

TEST(AsyncMutex, LockForGivesUpAfterItsTimeOnTheVirtualClock) {
  Runtime rt{Runtime::Options{.virtual_time = true}};
  AsyncMutex<std::string> mutex("free");
  auto started = std::chrono::steady_clock::now();
  auto outcome = rt.block_on([&]() -> awaitable<std::string> {
    auto holder = rt.spawn([&]() -> awaitable<void> {
      auto guard = co_await mutex.lock();
      co_await sleep(300s);
      *guard = "released after 300 s";
    });
    co_await sleep(1s);
    auto refused = co_await mutex.lock_for(5s);
    EXPECT_FALSE(refused.has_value());
    auto granted = co_await mutex.lock_for(400s);
    if (!granted) co_return std::string("not granted");
    co_return **granted;
  });
  EXPECT_EQ(outcome, "released after 300 s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "virtual time, not real time";
  EXPECT_TRUE(mutex.try_lock().has_value()) << "the timed-out waiter left no claim behind";
}

}  // namespace
}  // namespace tavio::runtime
