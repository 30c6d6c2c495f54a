/*
 * Runs coroutines that add their name to a shared log once they hold the lock, so the log shows
 * who got in and in what order. The first three tests start the coroutines one at a time and drain
 * the context between steps, which fixes the arrival order before anything is released or
 * cancelled. The last test mixes coroutines on a thread pool with plain threads and looks for
 * half-finished writes.
 */
#include "runtime/async_rwlock.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <thread>
#include <vector>

#include "runtime/sync_test_util.h"

namespace tavio::runtime {
namespace {

using boost::asio::awaitable;

using Log = std::vector<std::string>;

// The guard lives until the coroutine ends, so the entry is written with the lock held and the
// lock is released right after.
awaitable<void> read_and_log(AsyncRwLock<int>& lock, Log& log, std::string name) {
  auto guard = co_await lock.read();
  log.push_back(name);
}

// The increment leaves a trace in the value, so a test can tell whether a writer ever got in.
awaitable<void> write_and_log(AsyncRwLock<int>& lock, Log& log, std::string name) {
  auto guard = co_await lock.write();
  ++*guard;
  log.push_back(name);
}

TEST(AsyncRwLock, ReadersShareAndAWaitingWriterHoldsBackLaterReaders) {
  boost::asio::io_context context;
  AsyncRwLock<int> lock(0);
  Log log;
  auto first_reader = lock.try_read();
  ASSERT_TRUE(first_reader);
  // The returned guard is a temporary that unlocks at the end of the statement, so first_reader is
  // again the only holder.
  EXPECT_TRUE(lock.try_read()) << "readers share the lock";
  EXPECT_FALSE(lock.try_write());

  test::Probe<void> writer(context, write_and_log(lock, log, "writer"));
  test::drain(context);
  EXPECT_FALSE(lock.try_read()) << "a waiting writer keeps new readers out";
  test::Probe<void> late_reader(context, read_and_log(lock, log, "late reader"));
  test::drain(context);
  EXPECT_TRUE(log.empty());

  // readers drops from 1 to 0 and the writer is let in; its own release then admits the late
  // reader.
  first_reader.reset();
  test::drain(context);
  EXPECT_EQ(log, (Log{"writer", "late reader"}));
  EXPECT_EQ(**lock.try_read(), 1);
}

TEST(AsyncRwLock, ReadersQueuedBehindACancelledWriterGetIn) {
  boost::asio::io_context context;
  AsyncRwLock<int> lock(0);
  Log log;
  auto reader = lock.try_read();
  test::Probe<void> writer(context, write_and_log(lock, log, "writer"));
  test::drain(context);
  test::Probe<void> queued_reader(context, read_and_log(lock, log, "queued reader"));
  test::drain(context);
  EXPECT_TRUE(log.empty());

  // The first reader still holds its guard, so the queued reader can only get in through the
  // cancellation, not through a release.
  writer.cancel();
  test::drain(context);
  EXPECT_TRUE(writer.aborted());
  EXPECT_EQ(log, (Log{"queued reader"}));
  reader.reset();
  EXPECT_TRUE(lock.try_write()) << "nothing is left holding the lock";
}

TEST(AsyncRwLock, WriterCancelledAfterHandOverPassesTheLockOn) {
  boost::asio::io_context context;
  AsyncRwLock<int> lock(0);
  Log log;
  auto reader = lock.try_read();
  test::Probe<void> writer(context, write_and_log(lock, log, "writer"));
  test::drain(context);
  test::Probe<void> next(context, read_and_log(lock, log, "next reader"));
  test::drain(context);

  // Both steps share one handler, so the writer's coroutine cannot resume between them on a
  // context run by a single thread.
  boost::asio::post(context, [&] {
    reader.reset();   // hands the lock to the writer...
    writer.cancel();  // ...which is cancelled before it can run
  });
  test::drain(context);
  EXPECT_TRUE(writer.aborted());
  EXPECT_EQ(log, (Log{"next reader"}));
  // Still 0, because the cancelled writer never reached its increment.
  EXPECT_EQ(**lock.try_read(), 0);
}

TEST(AsyncRwLock, WritersNeverOverlapReadersUnderContention) {
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr int kRounds = 300;
  // Writers raise both fields under one guard, so a reader that sees them differ has overlapped a
  // writer.
  struct Pair {
    int a = 0;
    int b = 0;
  };
  AsyncRwLock<Pair> lock;
  boost::asio::thread_pool pool(4);
  std::atomic<bool> torn{false};

  std::vector<std::future<void>> tasks;
  for (int i = 0; i < kWriters; ++i) {
    // The lock is a parameter, not a capture: the closure is a temporary gone after this
    // statement, while parameters live on in the coroutine frame.
    tasks.push_back(boost::asio::co_spawn(
        boost::asio::make_strand(pool),
        [](AsyncRwLock<Pair>& lock) -> awaitable<void> {
          for (int round = 0; round < kRounds; ++round) {
            auto guard = co_await lock.write();
            ++guard->a;
            // Suspends with the lock held and a one ahead of b, which gives other tasks a chance
            // to run in the gap; the coroutine may resume on another pool thread.
            co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                       boost::asio::use_awaitable);
            ++guard->b;
          }
        }(lock),
        boost::asio::use_future));
  }
  for (int i = 0; i < kReaders; ++i) {
    tasks.push_back(boost::asio::co_spawn(
        boost::asio::make_strand(pool),
        [](AsyncRwLock<Pair>& lock, std::atomic<bool>& torn) -> awaitable<void> {
          for (int round = 0; round < kRounds; ++round) {
            auto guard = co_await lock.read();
            if (guard->a != guard->b) torn = true;
          }
        }(lock, torn),
        boost::asio::use_future));
  }
  std::thread blocking_writer([&lock] {
    for (int round = 0; round < kRounds; ++round) {
      auto guard = lock.write_blocking();
      ++guard->a;
      std::this_thread::yield();
      ++guard->b;
    }
  });
  std::thread blocking_reader([&lock, &torn] {
    for (int round = 0; round < kRounds; ++round) {
      auto guard = lock.read_blocking();
      if (guard->a != guard->b) torn = true;
    }
  });
  // get() also rethrows an exception that escaped a coroutine, so a failed task fails the test.
  for (auto& task : tasks) task.get();
  blocking_writer.join();
  blocking_reader.join();
  pool.join();

  EXPECT_FALSE(torn);
  auto guard = lock.read_blocking();
  // Four coroutine writers and one plain thread make (4 + 1) * 300 = 1500; a lost increment would
  // leave less.
  EXPECT_EQ(guard->a, (kWriters + 1) * kRounds);
  EXPECT_EQ(guard->b, guard->a);
}

}  // namespace
}  // namespace tavio::runtime
