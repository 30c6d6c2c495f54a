#include "runtime/time.h"

#include "runtime/runtime.h"
#include "runtime/virtual_clock.h"

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavio::runtime {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

awaitable<int> value_after(Duration delay, int value) {
  co_await sleep(delay);
  co_return value;
}

TEST(RealTime, SleepWaitsAtLeastItsDuration) {
  Runtime rt(Runtime::Options{.worker_threads = 2});
  auto start = SteadyClock::now();
  rt.block_on(sleep(20ms));
  EXPECT_GE(SteadyClock::now() - start, 20ms);
}

TEST(RealTime, TimeoutGivesTheValueOfAFastOperation) {
  Runtime rt(Runtime::Options{.worker_threads = 2});
  auto result = rt.block_on(timeout(5s, value_after(1ms, 3)));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 3);
}

TEST(RealTime, TimeoutOfASlowOperationElapses) {
  Runtime rt(Runtime::Options{.worker_threads = 2});
  auto start = SteadyClock::now();
  auto result = rt.block_on(timeout(20ms, value_after(1h, 3)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "deadline has elapsed");
  EXPECT_LT(SteadyClock::now() - start, 5s);
}

}  // namespace
}  // namespace tavio::runtime
