/*
 * Runs the runtime through its public calls: spawning, joining, aborting, blocking jobs, virtual
 * time and shutdown. The parameterized cases run on three kinds of runtime, because one worker,
 * several workers and virtual time take different paths through the scheduler. The test thread is
 * a plain thread, so it may wait in block_on(), while tasks signal it through atomics and promises
 * that live in the test's frame. Many cases first spin until a task has set its flag, then abort
 * it or destroy the runtime, so that the event hits a known state. The shutdown cases keep their
 * handles and counters outside the runtime's scope in order to read them after its destructor has
 * returned.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "runtime/oneshot.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::runtime {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

awaitable<int> answer() { co_return 42; }

// Suspends before it throws, so the exception leaves a coroutine that was resumed by a timer, not
// one still in its first run.
awaitable<int> throws_runtime_error() {
  co_await sleep(1ms);
  throw std::runtime_error("disk on fire");
}

// The void twin of the task above, for spawn_detached(), which takes no task with a value.
awaitable<void> fails_after_a_while() {
  co_await sleep(1ms);
  throw std::runtime_error("disk on fire");
}

// Sets a flag when destroyed: shows that an aborted task's frame unwound.
struct Guard {
  // Not owned: the flag must outlive the task frame that holds the guard, also when that frame is
  // destroyed by the runtime's shutdown.
  std::atomic<bool>* dropped;
  ~Guard() { dropped->store(true); }
};

// Counts destructions: how many task frames have unwound.
struct CountingGuard {
  std::atomic<int>* dropped;
  ~CountingGuard() { ++*dropped; }
};

struct RuntimeKind {
  std::size_t workers;
  bool virtual_time;
  const char* name;
};

// One worker runs tasks without strands and hands a joiner its value on the same thread; several
// give each task a strand of its own.
class RuntimeTest : public ::testing::TestWithParam<RuntimeKind> {
 protected:
  // A fresh runtime for each test. It is a fixture member, so it outlives the locals of the test
  // body that tasks and jobs refer to; a test must see its tasks finish with those locals before
  // it returns.
  Runtime rt_{Runtime::Options{.worker_threads = GetParam().workers,
                               .virtual_time = GetParam().virtual_time}};
};

// The third field becomes the test's suffix, as in Clocks/RuntimeTest.SecondJoinFails/Virtual, so
// it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Clocks, RuntimeTest,
                         ::testing::Values(RuntimeKind{4, false, "Real"},
                                           RuntimeKind{1, false, "RealOneWorker"},
                                           RuntimeKind{1, true, "Virtual"}),
                         [](const auto& info) { return info.param.name; });

TEST_P(RuntimeTest, JoinGivesTheTaskValue) {
  auto handle = rt_.spawn(answer());
  // join() is itself an awaitable, which block_on() runs as a second task; the result is the
  // expected that the join returned, not the bare value.
  auto result = rt_.block_on(handle.join());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
  EXPECT_TRUE(handle.is_finished());
}

TEST_P(RuntimeTest, ThrowingTaskReportsItsFailureToTheJoiner) {
  auto handle = rt_.spawn(throws_runtime_error());
  auto result = rt_.block_on(handle.join());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, JoinError::Kind::failed);
  EXPECT_EQ(result.error().message, "disk on fire");
  EXPECT_EQ(result.error().to_string(), "task failed: disk on fire");
  // The runtime is unharmed by the failure.
  EXPECT_EQ(rt_.block_on(answer()), 42);
}

// On virtual time the hour cannot jump by before the abort: time moves only while a thread waits
// in block_on() or advance(), and neither has been called yet.
TEST_P(RuntimeTest, AbortCancelsTheAwaitAndRunsGuards) {
  std::atomic<bool> started{false};
  std::atomic<bool> dropped{false};
  std::atomic<bool> passed_the_wait{false};
  auto handle = rt_.spawn([&]() -> awaitable<void> {
    Guard guard{&dropped};
    // Set after the guard is built. An abort that came before the body began would leave no guard
    // to run, and the check of the dropped flag would fail.
    started = true;
    co_await sleep(1h);
    passed_the_wait = true;
  });
  while (!started) std::this_thread::yield();
  handle.abort();
  auto result = rt_.block_on(handle.join());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_cancelled());
  EXPECT_EQ(result.error().to_string(), "task was cancelled");
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(passed_the_wait);
}

TEST(RuntimeAbort, AbortBeforeTheTaskStartsMeansItNeverRuns) {
  Runtime rt(Runtime::Options{.worker_threads = 1});
  std::atomic<bool> ran{false};
  // Hold the only worker so the new task cannot start before abort().
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto blocker = rt.spawn([gate]() -> awaitable<void> {
    // Blocks the worker thread itself. A co_await here would suspend the task and free the worker
    // for the one spawned next.
    gate.wait();
    co_return;
  });
  auto handle = rt.spawn([&]() -> awaitable<void> {
    ran = true;
    co_return;
  });
  handle.abort();
  release.set_value();
  auto result = rt.block_on(handle.join());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_cancelled());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(rt.block_on(blocker.join()).has_value());
}

TEST_P(RuntimeTest, TaskSpawnedFromATaskNeverRunsInsideItsSpawner) {
  // A spawner may hold a lock the new task wants: the task must not start inside spawn().
  auto started_inside = rt_.block_on([&]() -> awaitable<bool> {
    // Atomic because with four workers the child may read it on another thread while spawn() is
    // still returning.
    std::atomic<bool> spawning{true};
    const auto spawner = std::this_thread::get_id();
    bool inside = false;
    auto child = rt_.spawn([&]() -> awaitable<void> {
      // Running at the same time on another worker is allowed; what counts is a start on the
      // spawner's own thread before spawn() has returned.
      inside = spawning && std::this_thread::get_id() == spawner;
      co_return;
    });
    spawning = false;
    // The child writes to locals of this frame, so it has to be joined before the frame ends; the
    // join also orders its write to the plain bool before the read below.
    co_await child.join();
    co_return inside;
  });
  EXPECT_FALSE(started_inside);
}

TEST_P(RuntimeTest, AbortAfterFinishKeepsTheValue) {
  auto handle = rt_.spawn(answer());
  // Sleeping between the looks suspends this task, so a single worker gets to run the other one.
  rt_.block_on([&]() -> awaitable<void> {
    while (!handle.is_finished()) co_await sleep(1ms);
  });
  handle.abort();
  auto result = rt_.block_on(handle.join());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
}

// An abort reaches the body as an exception thrown by its await. A task that swallows it and
// returns normally counts as finished, with a value, not as cancelled.
TEST_P(RuntimeTest, TaskThatCatchesCancellationReturnsItsValue) {
  std::atomic<bool> started{false};
  auto handle = rt_.spawn([&]() -> awaitable<std::string> {
    started = true;
    try {
      co_await sleep(1h);
    } catch (const boost::system::system_error&) {
      // The language allows co_return inside a handler but not co_await, so a clean-up that has to
      // await must do so after the catch block.
      co_return std::string("cleaned up");
    }
    co_return std::string("slept");
  });
  while (!started) std::this_thread::yield();
  handle.abort();
  auto result = rt_.block_on(handle.join());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "cleaned up");
}

TEST_P(RuntimeTest, DroppedHandleDetachesTheTask) {
  std::promise<int> done;
  auto future = done.get_future();
  {
    // The handle goes at the end of this block while the task still sleeps. The lambda lives on in
    // the task's own frame, since spawn() moves it into call_owned().
    auto handle = rt_.spawn([&]() -> awaitable<void> {
      co_await sleep(5ms);
      done.set_value(7);
    });
  }
  // On virtual time this wait is what moves the clock: it jumps to 5ms, where the task stores 7,
  // and then to 10ms. On real time it is just a delay, and the wait below covers a slow machine.
  rt_.block_on(sleep(10ms));
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), 7);
}

// The first join takes the value. A later one gets an error of kind failed, which keeps it apart
// from a task that was cancelled.
TEST_P(RuntimeTest, SecondJoinFails) {
  auto handle = rt_.spawn(answer());
  EXPECT_TRUE(rt_.block_on(handle.join()).has_value());
  auto again = rt_.block_on(handle.join());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, JoinError::Kind::failed);
}

TEST_P(RuntimeTest, OfTwoConcurrentJoinersOneGetsTheValueAndTheOtherIsTurnedAway) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto task = rt_.spawn([&]() -> awaitable<int> {
    // Waits on a pool thread and not on a worker: with one worker, blocking it would keep both
    // joiners from running, and the loop below would spin forever.
    auto wait_for_gate = [gate] { gate.wait(); };
    co_await rt_.spawn_blocking(std::move(wait_for_gate));
    co_return 5;
  });
  auto a = rt_.spawn(task.join());
  auto b = rt_.spawn(task.join());
  // Whichever came second is answered at once, while the task is still held at the gate.
  while (!a.is_finished() && !b.is_finished()) std::this_thread::yield();
  release.set_value();
  std::vector<std::string> outcomes;
  for (auto* joiner : {&a, &b}) {
    // Two results are nested here: value() unwraps that of the joiner task, which ends normally
    // either way, and leaves what its inner join() returned.
    auto got = rt_.block_on(joiner->join()).value();
    outcomes.push_back(got ? std::to_string(*got) : got.error().message);
  }
  // Which joiner comes first is open, so the outcomes are compared in sorted order; the digit 5
  // sorts before the letter t.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"5", "the task is already being joined"}));
}

TEST_P(RuntimeTest, BlockOnRethrowsWhatTheTaskThrew) {
  // block_on() rethrows the original exception, type included, where join() reports a failure as a
  // kind and a text.
  EXPECT_THROW(rt_.block_on(throws_runtime_error()), std::runtime_error);
}

TEST_P(RuntimeTest, CurrentIsTheRuntimeInsideItsTasks) {
  // Constructing a runtime does not make it current on the constructing thread; its workers and
  // blocking threads set it for themselves, and other threads need enter().
  EXPECT_EQ(Runtime::current(), nullptr);
  auto* inside = rt_.block_on([]() -> awaitable<Runtime*> { co_return Runtime::current(); });
  EXPECT_EQ(inside, &rt_);
}

// With one worker, waiting there would hold up the very thread the awaited task needs. The check
// sits in wait_blocking(), after the spawn, so the inner answer() is already launched when the
// logic_error is thrown.
TEST_P(RuntimeTest, BlockOnFromAWorkerThreadIsRefused) {
  auto refused = rt_.block_on([&]() -> awaitable<bool> {
    try {
      rt_.block_on(answer());
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  });
  EXPECT_TRUE(refused);
}

TEST_P(RuntimeTest, SpawnBlockingRunsOffTheWorkersAndReturnsTheValue) {
  auto result = rt_.block_on([&]() -> awaitable<std::expected<std::string, JoinError>> {
    co_return co_await rt_.spawn_blocking(
        [] { return std::string(Runtime::current() ? "inside" : "outside"); });
  });
  ASSERT_TRUE(result.has_value());
  // Blocking threads belong to the runtime too.
  EXPECT_EQ(*result, "inside");
}

// The exception is caught on the pool thread and only its text crosses over, so the waiter gets a
// JoinError and cannot catch the original type.
TEST_P(RuntimeTest, SpawnBlockingReportsAThrowingFunction) {
  auto result = rt_.block_on([&]() -> awaitable<std::expected<void, JoinError>> {
    co_return co_await rt_.spawn_blocking([] { throw std::runtime_error("no such device"); });
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "no such device");
}

TEST_P(RuntimeTest, ManyConcurrentBlockingJobsAllRun) {
  constexpr int kJobs = 64;
  std::atomic<int> inside{0};
  std::atomic<int> most_at_once{0};
  auto total = rt_.block_on([&]() -> awaitable<int> {
    std::vector<JoinHandle<int>> handles;
    for (int i = 0; i < kJobs; ++i) {
      // The index is captured by value because the task may run after the loop has moved on; the
      // counters are shared by reference and outlive the joins below.
      handles.push_back(rt_.spawn([&, i]() -> awaitable<int> {
        auto r = co_await rt_.spawn_blocking([&, i] {
          int now = ++inside;
          int seen = most_at_once.load();
          // Raises the maximum without a lock. A failed exchange reloads the seen value: with now
          // at 5 and seen at 3, another job storing 7 makes the exchange fail, seen becomes 7, and
          // the loop ends without lowering it.
          while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
          }
          // Keeps the job inside long enough for others to overlap. This is a real sleep on a pool
          // thread, also when the runtime's own time is virtual.
          std::this_thread::sleep_for(2ms);
          --inside;
          return i;
        });
        co_return r.value();
      }));
    }
    int sum = 0;
    for (auto& handle : handles) sum += (co_await handle.join()).value();
    co_return sum;
  });
  // Each job returns its own index, so the sum is 0 + 1 + ... + 63 = 2016; a lost or repeated
  // result would shift it.
  EXPECT_EQ(total, kJobs * (kJobs - 1) / 2);
  // Jobs that block do not queue behind each other.
  EXPECT_GT(most_at_once.load(), 1);
}

TEST_P(RuntimeTest, SpawnDetachedLogsAFailureWithTheTaskName) {
  testing::LogCapture logs;
  rt_.spawn_detached(fails_after_a_while(), "gdt-import");
  rt_.block_on([&]() -> awaitable<void> {
    // A detached task has no handle to join, so the log is polled. The bound of 2000 rounds turns
    // a missing message into a failed check instead of a hang.
    for (int i = 0; i < 2000 && !logs.contains("gdt-import"); ++i) co_await sleep(1ms);
  });
  EXPECT_TRUE(logs.contains("task gdt-import failed: disk on fire"));
}

// The abort takes the parked waiter out of the BlockingCall and completes it with
// operation_aborted, so the join is answered while the job still stands at the gate.
TEST_P(RuntimeTest, AbortedWaiterOfABlockingJobStopsWaitingAtOnce) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> job_started{false};
  std::atomic<bool> job_finished{false};
  auto handle = rt_.spawn([&]() -> awaitable<void> {
    auto job = [&, gate] {
      job_started = true;
      gate.wait();
      job_finished = true;
    };
    co_await rt_.spawn_blocking(std::move(job));
  });
  while (!job_started) std::this_thread::yield();
  handle.abort();
  auto result = rt_.block_on(handle.join());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_cancelled());
  // The job itself cannot be stopped: it was still running, and finishes on its own.
  EXPECT_FALSE(job_finished);
  // The job writes to locals of this test, so the gate is opened and the job's last write awaited
  // before they go out of scope.
  release.set_value();
  while (!job_finished) std::this_thread::yield();
}

// The first job holds the one pool thread at the gate, which keeps the second in the queue.
// Aborting its waiter marks the call abandoned, and the job, once a thread picks it up, skips its
// body.
TEST(RuntimeBlocking, QueuedJobOfACancelledWaiterNeverRuns) {
  Runtime rt(Runtime::Options{.worker_threads = 2, .max_blocking_threads = 1});
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> first_started{false};
  std::atomic<bool> second_ran{false};
  auto first = rt.spawn([&]() -> awaitable<void> {
    auto job = [&, gate] {
      first_started = true;
      gate.wait();
    };
    co_await rt.spawn_blocking(std::move(job));
  });
  while (!first_started) std::this_thread::yield();
  // Tells that the second task has begun; aborted earlier, it might never submit a job, and the
  // queue would not be tested.
  std::atomic<bool> second_waiting{false};
  auto second = rt.spawn([&]() -> awaitable<void> {
    second_waiting = true;
    co_await rt.spawn_blocking([&] { second_ran = true; });
  });
  while (!second_waiting) std::this_thread::yield();
  second.abort();
  EXPECT_TRUE(rt.block_on(second.join()).error().is_cancelled());
  release.set_value();
  EXPECT_TRUE(rt.block_on(first.join()).has_value());
  // A job submitted after the dropped one runs, so the queue has been worked through.
  auto after = rt.block_on([&]() -> awaitable<std::expected<int, JoinError>> {
    co_return co_await rt.spawn_blocking([] { return 1; });
  });
  EXPECT_EQ(after.value(), 1);
  EXPECT_FALSE(second_ran);
}

TEST(RuntimeBlocking, ACallerThatWaitsForEachJobKeepsOnePoolThread) {
  // The job's thread counts as free before its waiter hears of the result, so the waiter's next
  // job finds it instead of starting another thread.
  for (std::size_t workers : {1u, 4u}) {
    Runtime rt(Runtime::Options{.worker_threads = workers});
    int sum = rt.block_on([&]() -> awaitable<int> {
      int total = 0;
      for (int i = 0; i < 300; ++i) {
        // BlockingJob calls job_handing_over() before finish() posts the result, and this loop
        // depends on that order: swapped, a fast waiter could submit its next job while the thread
        // still counted as taken.
        auto r = co_await rt.spawn_blocking([i] { return i % 2; });
        total += r.value();
      }
      co_return total;
    });
    // Every odd index adds 1, so 300 jobs give 150.
    EXPECT_EQ(sum, 150);
    EXPECT_EQ(rt.blocking_threads(), 1u) << workers << " workers";
  }
}

// Four plain threads spawn 200 tasks each, abort every third one and join them all, so aborts land
// before a task starts, during its sleep or after its end.
TEST(RuntimeContention, TasksSpawnedAbortedAndJoinedFromManyThreads) {
  Runtime rt(Runtime::Options{.worker_threads = 4});
  constexpr int kThreads = 4;
  constexpr int kTasksPerThread = 200;
  std::atomic<int> bodies_started{0};
  // Compared with the started bodies right after the joins, so a joiner may hear of the end only
  // once the body's locals are destroyed.
  std::atomic<int> guards_dropped{0};
  struct Counts {
    int values = 0;
    int cancelled = 0;
    int wrong = 0;
  };
  std::vector<std::future<Counts>> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The async policy forces a real thread for each spawner; with the default one the work could
    // be deferred and run one after the other in get().
    threads.push_back(std::async(std::launch::async, [&, t] {
      std::vector<JoinHandle<int>> handles;
      for (int i = 0; i < kTasksPerThread; ++i) {
        // Unique over all threads, so a value delivered to the wrong joiner is noticed: thread 2
        // with i = 5 makes 405.
        int id = t * kTasksPerThread + i;
        handles.push_back(rt.spawn([&, id]() -> awaitable<int> {
          ++bodies_started;
          struct Drop {
            std::atomic<int>* n;
            ~Drop() { ++*n; }
          } drop{&guards_dropped};
          // Spreads the sleeps from 0 to 600 microseconds: 405 % 7 is 6, so that task sleeps for
          // 600.
          co_await sleep(std::chrono::microseconds(id % 7 * 100));
          co_return id;
        }));
        if (i % 3 == 0) handles.back().abort();
      }
      Counts counts;
      for (int i = 0; i < kTasksPerThread; ++i) {
        auto result = rt.block_on(handles[i].join());
        if (result) {
          counts.values += (*result == t * kTasksPerThread + i) ? 1 : 0;
          counts.wrong += (*result == t * kTasksPerThread + i) ? 0 : 1;
          // Only aborted tasks may be cancelled; the others always give their value.
        } else if (result.error().is_cancelled() && i % 3 == 0) {
          ++counts.cancelled;
        } else {
          ++counts.wrong;
        }
      }
      return counts;
    }));
  }
  int values = 0;
  int cancelled = 0;
  for (auto& thread : threads) {
    auto counts = thread.get();
    EXPECT_EQ(counts.wrong, 0);
    values += counts.values;
    cancelled += counts.cancelled;
  }
  // An aborted task that finished first still gives its value, so the split between the two counts
  // varies and only their sum, 800, is fixed.
  EXPECT_EQ(values + cancelled, kThreads * kTasksPerThread);
  // 268 tasks are aborted, 67 on each thread; if none came out cancelled, abort() would have had
  // no effect.
  EXPECT_GE(cancelled, 1);
  // Every body that started has unwound, aborted or not.
  EXPECT_EQ(guards_dropped.load(), bodies_started.load());
}

// Aborting a joiner must not touch the task it joins. The abort races with a 50 microsecond sleep,
// and 200 rounds give the two a chance to meet in different orders.
TEST(RuntimeContention, JoinerAbortedWhileTheTaskFinishes) {
  Runtime rt(Runtime::Options{.worker_threads = 4});
  for (int round = 0; round < 200; ++round) {
    auto task = rt.spawn([]() -> awaitable<int> {
      co_await sleep(std::chrono::microseconds(50));
      co_return 1;
    });
    auto joiner = rt.spawn(task.join());
    joiner.abort();
    auto outcome = rt.block_on(joiner.join());
    // Either the joiner got the value or it was cancelled; the task itself always finishes.
    if (outcome)
      EXPECT_EQ(outcome->value(), 1);
    else
      EXPECT_TRUE(outcome.error().is_cancelled());
    // The joiner may be gone by now, so the task's end is read from its own handle; an abort that
    // spread to the task's bookkeeping could leave this loop waiting.
    rt.block_on([&]() -> awaitable<void> {
      while (!task.is_finished()) co_await sleep(std::chrono::microseconds(50));
    });
  }
}

// What the exit handler below reads once every static is gone: allocated, never freed.
struct ExitJoin {
  std::optional<oneshot::Sender<int>> release;
  std::atomic<bool> waiting{false};
  std::atomic<int> outcome{0};  // 0: not joined yet, 1: the value, 2: anything else
};

// A plain pointer has no destructor to run, so it can still be read by an exit handler after other
// statics have been destroyed.
ExitJoin*& exit_join() {
  static ExitJoin* join = nullptr;
  return join;
}

// Registered before the run time's first use, so it runs after the statics that use made are
// destroyed: lets the task end then, waits for its joiner and exits with what it saw.
void end_the_task_while_exiting() {
  ExitJoin* join = exit_join();
  (void)join->release->send(42);
  // Waits at most 1000 times 10ms, about ten seconds, so that a join that is never answered ends
  // in exit code 3 and not in a hang.
  for (int i = 0; i < 1000 && join->outcome.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  // Ends the process at once, without running further exit handlers or destructors while the
  // detached thread may still be active.
  std::_Exit(join->outcome.load() == 1 ? 0 : 3);
}

[[noreturn]] void join_on_a_thread_that_outlives_main() {
  std::atexit(end_the_task_while_exiting);
  {
    // Makes the run time's first use happen here, after the atexit() call. Exit handlers and
    // static destructors run in reverse order of registration, which is what places the handler
    // after those destructors.
    Runtime warm(Runtime::Options{.worker_threads = 1});
    ASSERT_EQ(warm.block_on(answer()), 42);
  }
  auto [tx, rx] = oneshot::channel<int>();
  // The sender moves into the allocated struct because dropping it with this frame would close the
  // channel and end the task early, with -1 instead of 42.
  exit_join() = new ExitJoin{.release = std::move(tx)};
  std::thread([rx = std::move(rx)]() mutable {
    ExitJoin* join = exit_join();
    Runtime rt(Runtime::Options{.worker_threads = 1});
    auto task = rt.spawn([&]() -> awaitable<int> {
      join->waiting = true;
      auto got = co_await rx.recv();
      co_return got.value_or(-1);
    });
    try {
      auto joined = rt.block_on(task.join());
      join->outcome = joined && *joined == 42 ? 1 : 2;
    } catch (...) {
      join->outcome = 2;
    }
  }).detach();
  while (!exit_join()->waiting) std::this_thread::yield();
  // Runs the exit handlers and static destructors while the detached thread still waits in
  // block_on(); the exit code then comes from the handler, not from the 0 given here.
  std::exit(0);
}

// The audio producers' threads are detached: one may still be joining its task while the
// process exits and destroys its statics. The task's value must still reach it.
TEST(RuntimeProcessExit, AJoinOnADetachedThreadEndsWellWhileTheProcessExits) {
  // This style starts the test binary anew for the child, so no earlier test has used the run time
  // there before the exit handler is registered.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(join_on_a_thread_that_outlives_main(), ::testing::ExitedWithCode(0), "");
}

TEST(RuntimeEnter, PlainThreadFollowsTheEnteredRuntimesClock) {
  Runtime rt(Runtime::Options{.virtual_time = true});
  auto start = rt.now();
  {
    auto entered = rt.enter();
    EXPECT_EQ(Runtime::current(), &rt);
    // Allowed although the runtime is current here: enter() changes what current() returns but
    // does not make the caller a worker, which advance() would refuse. With no timers pending,
    // time goes straight to the target.
    rt.advance(42s);
    EXPECT_EQ(now() - start, 42s);
    {
      Runtime other(Runtime::Options{.worker_threads = 1});
      // Guards nest: each remembers the runtime it replaced and puts it back. Declared after the
      // runtime, this one is destroyed first, so no destroyed runtime stays current.
      auto nested = other.enter();
      EXPECT_EQ(Runtime::current(), &other);
    }
    EXPECT_EQ(Runtime::current(), &rt);
  }
  EXPECT_EQ(Runtime::current(), nullptr);
}

// Shutdown stops the workers, lets the pool finish the running job and drop the queued one, and
// then destroys the io_context, which is when both task frames unwind.
TEST(RuntimeShutdown, TasksWaitingOnBlockingJobsAreReleased) {
  std::atomic<int> dropped{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> running_job_started{false};
  std::atomic<bool> queued_job_ran{false};
  JoinHandle<void> running;
  JoinHandle<void> queued;
  std::thread opener;
  {
    Runtime rt(Runtime::Options{.worker_threads = 2, .max_blocking_threads = 1});
    running = rt.spawn([&]() -> awaitable<void> {
      CountingGuard guard{&dropped};
      auto job = [&, gate] {
        running_job_started = true;
        gate.wait();
      };
      co_await rt.spawn_blocking(std::move(job));
    });
    while (!running_job_started) std::this_thread::yield();
    std::atomic<bool> queued_started{false};
    queued = rt.spawn([&]() -> awaitable<void> {
      CountingGuard guard{&dropped};
      queued_started = true;
      co_await rt.spawn_blocking([&] { queued_job_ran = true; });
    });
    while (!queued_started) std::this_thread::yield();
    // Shutdown waits for the running job; open its gate from elsewhere meanwhile, late enough
    // that even a loaded machine has begun the shutdown (the queued job must not start first).
    opener = std::thread([&] {
      std::this_thread::sleep_for(200ms);
      release.set_value();
    });
  }
  opener.join();
  EXPECT_FALSE(queued_job_ran);
  // Neither task resumes after its wait, as the workers have already stopped; both guards run
  // because the frames are destroyed.
  EXPECT_EQ(dropped.load(), 2);
  EXPECT_TRUE(running.is_finished());
  EXPECT_TRUE(queued.is_finished());
}

TEST(RuntimeOptions, NamesAndCounts) {
  Runtime rt(Runtime::Options{.worker_threads = 2, .thread_name = "dictation-rt"});
  EXPECT_EQ(rt.worker_count(), 2u);
  EXPECT_EQ(rt.name(), "dictation-rt");
  auto name = rt.block_on([]() -> awaitable<std::string> {
    char buffer[16] = {};
    // The buffer holds the 15 characters a thread name may have plus the terminator, so this
    // 12-character name comes back uncut.
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    co_return std::string(buffer);
  });
  EXPECT_EQ(name, "dictation-rt");
  // The request for four threads is overridden: virtual time is driven by one worker, which
  // decides when everything is idle.
  Runtime virtual_rt(Runtime::Options{.worker_threads = 4, .virtual_time = true});
  EXPECT_EQ(virtual_rt.worker_count(), 1u);
  EXPECT_NE(virtual_rt.virtual_clock(), nullptr);
  EXPECT_EQ(rt.virtual_clock(), nullptr);
}

TEST(RuntimeOptions, CreateReportsARuntimeAsAValue) {
  auto rt = Runtime::create(Runtime::Options{.worker_threads = 1});
  ASSERT_TRUE(rt.has_value());
  EXPECT_EQ((*rt)->block_on(answer()), 42);
}

TEST(RuntimeShutdown, UnfinishedTasksAreDroppedAndTheirGuardsRun) {
  std::atomic<bool> dropped{false};
  // Declared outside the block so that it outlives the runtime; a handle must still answer once
  // its task has been dropped.
  JoinHandle<void> handle;
  {
    Runtime rt(Runtime::Options{.worker_threads = 2});
    std::atomic<bool> started{false};
    handle = rt.spawn([&]() -> awaitable<void> {
      Guard guard{&dropped};
      started = true;
      co_await sleep(1h);
    });
    while (!started) std::this_thread::yield();
  }
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(handle.is_finished());
}

// Runs its action when the last owner lets go of it: a guard that starts a release.
struct OnDrop {
  // Held through a shared_ptr by the closures below, so moving or copying a closure does not run
  // the action; releasing the last reference does.
  explicit OnDrop(std::function<void()> action) : action(std::move(action)) {}
  ~OnDrop() { action(); }
  std::function<void()> action;
};

// A process end as a run meets it on several workers: a waiting task is dropped, its guard
// starts a release, and that release, dropped before it ran, starts another one.
TEST(RuntimeShutdown, ReleasesStartedByDroppedTasksAreDroppedToo) {
  std::atomic<int> releases_run{0};
  auto held_by_last = std::make_shared<int>(0);
  const std::weak_ptr<int> last_alive = held_by_last;
  {
    Runtime rt(Runtime::Options{.worker_threads = 2});
    // Moved in, not copied: a reference left in the test's own variable would keep the weak
    // pointer from ever expiring.
    auto start_last = std::make_shared<OnDrop>([&rt, &releases_run, held = std::move(held_by_last)] {
      rt.spawn([&releases_run, held]() -> awaitable<void> {
        ++releases_run;
        co_return;
      });
    });
    // Destroying the waiting frame runs this action, which spawns the first release. That task is
    // destroyed unrun, lets go of its captured guard, and so spawns the last one, all inside the
    // runtime's destructor. By then new_task_executor() gives out the plain io_context executor,
    // whose shutdown reaches tasks queued this late.
    auto start_first = std::make_shared<OnDrop>([&rt, &releases_run, next = std::move(start_last)] {
      rt.spawn([&releases_run, next]() -> awaitable<void> {
        ++releases_run;
        co_return;
      });
    });
    std::atomic<bool> started{false};
    rt.spawn([&started, guard = std::move(start_first)]() -> awaitable<void> {
      started = true;
      co_await sleep(1h);
    });
    while (!started) std::this_thread::yield();
  }
  EXPECT_EQ(releases_run.load(), 0) << "a task ran after its runtime had stopped";
  EXPECT_TRUE(last_alive.expired()) << "the last release was left queued, never destroyed";
}

// A joiner goes on where it runs: on its own runtime's worker, never on the thread that ended
// the task; and the task runs on its runtime's worker, whichever thread spawned it.
TEST(RuntimeJoin, AJoinerOnAnotherRuntimeGoesOnOnItsOwnWorker) {
  for (std::size_t workers : {1u, 2u}) {
    Runtime tasks(Runtime::Options{.worker_threads = workers, .thread_name = "rt-tasks"});
    Runtime joiners(Runtime::Options{.worker_threads = 1, .thread_name = "rt-joiners"});
    // Plain fields suffice although two runtimes' threads write them: the task writes before it
    // ends, and the joiner touches them again after the join has resumed it.
    struct Seen {
      Runtime* task_on = nullptr;
      Runtime* joiner_on = nullptr;
      int value = 0;
    };
    auto seen = joiners.block_on([&]() -> awaitable<Seen> {
      Seen seen;
      // The task may end before or after the join begins to wait. Repeating gives both orders a
      // chance, and the break below keeps the first bad round for the checks.
      for (int i = 0; i < 50; ++i) {
        auto handle = tasks.spawn([&]() -> awaitable<int> {
          seen.task_on = Runtime::current();
          co_return 7;
        });
        auto joined = co_await handle.join();
        seen.joiner_on = Runtime::current();
        // A failed join shows up as -1, which cannot pass for the expected 7.
        seen.value = joined.value_or(-1);
        if (seen.task_on != &tasks || seen.joiner_on != &joiners || seen.value != 7) break;
      }
      co_return seen;
    });
    EXPECT_EQ(seen.task_on, &tasks) << workers << " workers";
    EXPECT_EQ(seen.joiner_on, &joiners) << workers << " workers";
    EXPECT_EQ(seen.value, 7) << workers << " workers";
  }
}

TEST(RuntimeShutdown, AJoinerOnAnotherRuntimeSeesCancelled) {
  // Declared first and outside the block, so it is still running when the other runtime is
  // destroyed and can resume its joiner.
  Runtime joiner(Runtime::Options{.worker_threads = 1});
  std::future<std::expected<void, JoinError>> outcome;
  {
    Runtime doomed(Runtime::Options{.worker_threads = 1});
    std::atomic<bool> started{false};
    auto handle = doomed.spawn([&]() -> awaitable<void> {
      started = true;
      co_await sleep(1h);
    });
    while (!started) std::this_thread::yield();
    auto waiting = joiner.spawn(handle.join());
    // Waits on a separate thread because this one has to leave the block and destroy the runtime
    // meanwhile. The handle is captured by copy, as the local one ends with the block.
    outcome = std::async(std::launch::async,
                         [&joiner, waiting] { return joiner.block_on(waiting.join()).value(); });
  }
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  auto result = outcome.get();
  ASSERT_FALSE(result.has_value());
  // The joiner task itself ended normally, which value() in the lambda relies on; the cancelled
  // error is the inner result, that of the dropped task.
  EXPECT_TRUE(result.error().is_cancelled());
}

}  // namespace
}  // namespace tavio::runtime
