// Waits that lose a race, and tasks that are cancelled, are everyday events on the hot paths:
// they must complete as values, not by unwinding. Every exception raised in this test program
// passes through the unwinder's entry point below, where it is counted.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unwind.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "runtime/cancellation_token.h"
#include "runtime/mpsc.h"
#include "runtime/notify.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace {

std::atomic<long> raised{0};

template <typename Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// `throw`, `throw;` and std::rethrow_exception all start unwinding here.
extern "C" _Unwind_Reason_Code _Unwind_RaiseException(_Unwind_Exception* exception) {
  using Fn = _Unwind_Reason_Code (*)(_Unwind_Exception*);
  static const Fn next = next_definition<Fn>("_Unwind_RaiseException");
  raised.fetch_add(1, std::memory_order_relaxed);
  return next(exception);
}

namespace tavio::runtime {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

constexpr int kRounds = 10'000;

long raised_during(const std::function<void()>& work) {
  const long before = raised.load();
  work();
  return raised.load() - before;
}

// Without this the zeros below would prove nothing.
TEST(CancellationCost, TheCounterSeesEveryWayOfRaising) {
  EXPECT_EQ(raised_during([] {
              try {
                throw std::runtime_error("thrown");
              } catch (...) {
              }
            }),
            1);
  EXPECT_EQ(raised_during([] {
              try {
                try {
                  throw std::runtime_error("thrown");
                } catch (...) {
                  throw;
                }
              } catch (...) {
              }
            }),
            2);
  auto error = std::make_exception_ptr(std::runtime_error("kept"));
  EXPECT_EQ(raised_during([&] {
              try {
                std::rethrow_exception(error);
              } catch (...) {
              }
            }),
            1);
}

struct Case {
  const char* name;
  bool virtual_time;
};

class CancellationCostOn : public ::testing::TestWithParam<Case> {
 protected:
  Runtime runtime{Runtime::Options{.worker_threads = 2, .virtual_time = GetParam().virtual_time}};
};

TEST_P(CancellationCostOn, TimeOutsThatDoNotFireRaiseNothing) {
  auto [tx, rx] = mpsc::unbounded_channel<int>();
  Notify notify;
  const long count = raised_during([&] {
    runtime.block_on([&]() -> awaitable<void> {
      for (int i = 0; i < kRounds; ++i) {
        if (i % 2 == 0) {
          (void)tx.try_send(i);
          auto received = co_await timeout(1h, rx.recv());
          EXPECT_TRUE(received && *received && **received == i);
        } else {
          notify.notify_one();
          auto notified = co_await timeout(1h, notify.notified());
          EXPECT_TRUE(notified.has_value());
        }
      }
    }());
  });
  EXPECT_EQ(count, 0);
}

TEST_P(CancellationCostOn, SelectsWhoseOtherBranchWinsRaiseNothing) {
  auto [tx, rx] = mpsc::unbounded_channel<int>();
  CancellationToken token;
  Interval interval(1h);
  const long count = raised_during([&] {
    runtime.block_on([&]() -> awaitable<void> {
      (void)co_await interval.tick();  // the first tick is due at once
      for (int i = 0; i < kRounds; ++i) {
        (void)tx.try_send(i);
        auto first = co_await select(on(rx), after(1h), on(token), on(interval));
        EXPECT_EQ(first.index(), 0u);
        // Nothing to receive: the deadline wins over the parked receive.
        auto second = co_await select_biased(on(rx), after(50us));
        EXPECT_EQ(second.index(), 1u);
      }
    }());
  });
  EXPECT_EQ(count, 0);
}

TEST_P(CancellationCostOn, TasksCancelledBeforeTheyRunRaiseNothing) {
  const long count = raised_during([&] {
    runtime.block_on([&]() -> awaitable<void> {
      for (int i = 0; i < kRounds; ++i) {
        auto handle = runtime.spawn([]() -> awaitable<int> {
          co_await sleep(1h);
          co_return 1;
        });
        handle.abort();
        auto outcome = co_await handle.join();
        EXPECT_TRUE(!outcome && outcome.error().is_cancelled());
      }
    }());
  });
  EXPECT_EQ(count, 0);
}

// A wait that is itself cancelled can only end its coroutine by unwinding it, frame by frame,
// as Asio does; what the run time adds on top (a task's outcome, a time-out's verdict) must be
// read off as values. Measured against the same wait cancelled under a bare co_spawn.
awaitable<void> receive(mpsc::Receiver<int>& rx) { (void)co_await rx.recv(); }
awaitable<void> notified(Notify& notify) { co_await notify.notified(); }
awaitable<void> long_sleep() { co_await sleep(1h); }

struct Wait {
  const char* name;
  std::function<awaitable<void>()> make;
};

class CancelledWait : public ::testing::Test {
 protected:
  // One worker on virtual time: once the driver sleeps, every other task has parked.
  Runtime runtime{Runtime::Options{.virtual_time = true}};
  std::pair<mpsc::Sender<int>, mpsc::Receiver<int>> channel = mpsc::unbounded_channel<int>();
  Notify notify;
  std::vector<Wait> waits{{"sleep", [] { return long_sleep(); }},
                          {"notified", [this] { return notified(notify); }},
                          {"receive", [this] { return receive(channel.second); }}};

  static constexpr int kWaits = 100;

  long under_bare_co_spawn(const Wait& wait) {
    return raised_during([&] {
      runtime.block_on([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        for (int i = 0; i < kWaits; ++i) {
          boost::asio::cancellation_signal signal;
          bool ended = false;
          boost::asio::co_spawn(executor, wait.make(),
                                boost::asio::bind_cancellation_slot(
                                    signal.slot(), [&](std::exception_ptr) { ended = true; }));
          co_await sleep(1ms);
          signal.emit(boost::asio::cancellation_type::terminal);
          while (!ended) co_await sleep(1ms);
        }
      }());
    });
  }
};

TEST_F(CancelledWait, AbortingAStartedTaskUnwindsNoMoreThanTheWaitItself) {
  for (const auto& wait : waits) {
    const long task = raised_during([&] {
      runtime.block_on([&]() -> awaitable<void> {
        for (int i = 0; i < kWaits; ++i) {
          auto handle = runtime.spawn(wait.make());
          co_await sleep(1ms);
          handle.abort();
          auto outcome = co_await handle.join();
          EXPECT_TRUE(!outcome && outcome.error().is_cancelled()) << wait.name;
        }
      }());
    });
    const long bare = under_bare_co_spawn(wait);
    EXPECT_GT(bare, 0) << wait.name;
    EXPECT_LE(task, bare) << wait.name;
  }
}

TEST_F(CancelledWait, ATimeOutThatFiresUnwindsNoMoreThanTheWaitItself) {
  for (const auto& wait : waits) {
    const long timed_out = raised_during([&] {
      runtime.block_on([&]() -> awaitable<void> {
        for (int i = 0; i < kWaits; ++i) {
          auto outcome = co_await timeout(1ms, wait.make());
          EXPECT_FALSE(outcome.has_value()) << wait.name;
        }
      }());
    });
    const long bare = under_bare_co_spawn(wait);
    EXPECT_GT(bare, 0) << wait.name;
    EXPECT_LE(timed_out, bare) << wait.name;
  }
}

INSTANTIATE_TEST_SUITE_P(OnEachClock, CancellationCostOn,
                         ::testing::Values(Case{"real", false}, Case{"virtual", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavio::runtime
