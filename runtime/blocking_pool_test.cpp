/*
 * Observes how the pool starts, limits and retires its threads by submitting jobs that count in
 * atomics, fulfil promises or block at a gate. Thread timing is unpredictable, so the tests poll
 * with eventually() or wait on a future instead of assuming a job has run. The gate keeps jobs
 * running for as long as a test needs to look at the pool in that state.
 */
#include "runtime/blocking_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "testing/log_capture.h"

namespace tavio::runtime {
namespace {

using namespace std::chrono_literals;

// A gate jobs wait at until the test opens it.
class Gate {
 public:
  // A job that arrives after open() passes straight through, since open_ never goes back to false.
  void wait() {
    std::unique_lock lock(mutex_);
    open_cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      // Setting the flag under the mutex keeps a waiter from missing the notification between its
      // check and its sleep.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    open_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_cv_;
  bool open_ = false;
};

// Polls `condition` for up to 10 s of real time (thread start and exit are not instant).
template <typename F>
bool eventually(F condition) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(BlockingPool, NeverRunsMoreThanItsLimitAndRunsEveryJob) {
  BlockingPool pool({.max_threads = 2});
  Gate gate;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      int now = ++running;
      int seen = most.load();
      // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
      // now is stored or another job has recorded at least as much.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      gate.wait();
      --running;
      ++done;
    }));
  }
  // Two jobs now sit at the gate and four are queued; a third thread would push most above 2.
  ASSERT_TRUE(eventually([&] { return running.load() == 2; }));
  EXPECT_EQ(pool.thread_count(), 2u);
  gate.open();
  ASSERT_TRUE(eventually([&] { return done.load() == 6; }));
  EXPECT_EQ(most.load(), 2);
}

TEST(BlockingPool, IdleThreadsLeaveAfterTheKeepAlive) {
  BlockingPool pool({.max_threads = 4, .keep_alive = 20ms});
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) pool.submit([&] { ++done; });
  ASSERT_TRUE(eventually([&] { return done.load() == 3; }));
  ASSERT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
  // And the pool still works after they left.
  std::promise<void> ran;
  // This submit joins the threads that left, then finds no idle thread for its one queued job and
  // starts a new one.
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(BlockingPool, ShutdownWaitsForRunningJobsAndDropsQueuedOnes) {
  BlockingPool pool({.max_threads = 1});
  Gate gate;
  std::atomic<bool> first_started{false};
  std::atomic<bool> first_finished{false};
  std::atomic<bool> second_ran{false};
  std::atomic<bool> second_destroyed{false};
  struct NoteDestroyed {
    std::atomic<bool>* flag;
    ~NoteDestroyed() {
      if (flag) *flag = true;
    }
  };
  pool.submit([&] {
    first_started = true;
    gate.wait();
    first_finished = true;
  });
  // The note sits behind a shared_ptr, so moving the job into the queue moves only the pointer and
  // the flag is set once, when the job itself is destroyed.
  pool.submit(
      [&, note = std::make_shared<NoteDestroyed>(&second_destroyed)] { second_ran = true; });
  // Without this wait, shutdown could find the first job still queued and drop it too.
  ASSERT_TRUE(eventually([&] { return first_started.load(); }));

  // Runs on another thread because shutdown() blocks in join until the gate opens.
  auto shutdown = std::async(std::launch::async, [&] { pool.shutdown(); });
  EXPECT_EQ(shutdown.wait_for(20ms), std::future_status::timeout);  // waits for the running job
  gate.open();
  ASSERT_EQ(shutdown.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first_finished);
  EXPECT_FALSE(second_ran);
  EXPECT_TRUE(second_destroyed);
  EXPECT_FALSE(pool.submit([] {}));
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(BlockingPool, ThrowingJobIsLoggedAndTheThreadGoesOn) {
  testing::LogCapture logs;
  BlockingPool pool({.max_threads = 1});
  pool.submit([] { throw std::runtime_error("device gone"); });
  std::promise<void> ran;
  // With a limit of one thread, this job runs after the failed one has been logged, so the log can
  // be checked without more waiting.
  pool.submit([&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(logs.contains("blocking job failed: device gone"));
}

TEST(BlockingPool, ThreadsCarryTheGivenNameAndStartHook) {
  std::atomic<int> hooks{0};
  BlockingPool pool(
      {.thread_name = "a-very-long-thread-name", .on_thread_start = [&] { ++hooks; }});
  std::promise<std::string> name;
  pool.submit([&] {
    // Room for 15 characters and the terminating null.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
  });
  EXPECT_EQ(name.get_future().get(), "a-very-long-thr");
  // The hook runs before the thread takes its first job, so it has been counted by the time the
  // name arrives.
  EXPECT_EQ(hooks.load(), 1);
}

}  // namespace
}  // namespace tavio::runtime
