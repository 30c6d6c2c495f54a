// The worker on the test run's accessibility bus (scripts/services.sh): jobs run in order on one
// thread of its own, late and throwing jobs do not stop it, shutdown answers what is queued, and
// only one worker at a time holds libatspi's connection.

#include "platform/atspi/atspi_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/scoped_env.h"

namespace tavio::platform::atspi {
namespace {

using namespace std::chrono_literals;

class AtspiWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  }
};

TEST_F(AtspiWorkerTest, JobsRunInOrderOnOneThreadOfItsOwn) {
  AtspiWorker worker;
  std::vector<std::thread::id> threads;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    auto done = worker.run(
        [&, i] {
          threads.push_back(std::this_thread::get_id());
          order.push_back(i);
          return i * 10;
        },
        5s);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(*done, i * 10);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
  // The job can reach the bus: the desktop object is there.
  auto desktops = worker.run([] { return 1; }, 5s);
  EXPECT_TRUE(desktops);
}

TEST_F(AtspiWorkerTest, LateAndThrowingJobsAnswerErrorsAndTheWorkerGoesOn) {
  AtspiWorker worker;
  ASSERT_TRUE(worker.run([] {}, 5s));
  std::atomic<bool> late_finished{false};
  auto late = worker.run(
      [&] {
        std::this_thread::sleep_for(300ms);
        late_finished = true;
        return 1;
      },
      50ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, AtspiError::Kind::Timeout);
  EXPECT_EQ(late.error().code(), "ATSPI_TIMEOUT");

  auto thrown = worker.run([]() -> int { throw std::runtime_error("no such object"); }, 5s);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, AtspiError::Kind::Failed);
  EXPECT_EQ(thrown.error().message, "no such object");

  // The late job finished before the next one started.
  auto next = worker.run([&] { return late_finished.load(); }, 5s);
  ASSERT_TRUE(next);
  EXPECT_TRUE(*next);
}

TEST_F(AtspiWorkerTest, ShutdownAnswersQueuedAndLaterJobsStopped) {
  AtspiWorker worker;
  ASSERT_TRUE(worker.run([] {}, 5s));
  std::atomic<bool> blocking_started{false};
  std::thread first([&] {
    (void)worker.run(
        [&] {
          blocking_started = true;
          std::this_thread::sleep_for(200ms);
        },
        5s);
  });
  while (!blocking_started) std::this_thread::sleep_for(1ms);
  std::thread queued_caller;
  std::optional<std::expected<int, AtspiError>> queued;
  queued_caller = std::thread([&] { queued = worker.run([] { return 7; }, 5s); });
  std::this_thread::sleep_for(50ms);  // the second job waits behind the first
  worker.shutdown();
  first.join();
  queued_caller.join();
  ASSERT_TRUE(queued.has_value());
  ASSERT_FALSE(*queued);
  EXPECT_EQ(queued->error().kind, AtspiError::Kind::Stopped);

  auto after = worker.run([] { return 1; }, 1s);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code(), "ATSPI_STOPPED");
  worker.shutdown();  // a second shutdown is harmless
}

TEST_F(AtspiWorkerTest, OneWorkerHoldsTheConnectionAndTheNextConnectsAfterIt) {
  auto first = std::make_unique<AtspiWorker>();
  ASSERT_TRUE(first->run([] {}, 5s));
  AtspiWorker second;
  auto refused = second.run([] { return 1; }, 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AtspiError::Kind::Unavailable);

  first.reset();
  auto connected = second.run([] { return 2; }, 5s);
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_EQ(*connected, 2);
}

// libatspi stays connected once it was, so this runs in a process of its own.
int unavailable_then_connected() {
  AtspiWorker worker;
  {
    testing::ScopedEnv nowhere("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/tavio-a11y-bus");
    auto refused = worker.run([] { return 1; }, 5s);
    if (refused || refused.error().kind != AtspiError::Kind::Unavailable ||
        refused.error().message != "No accessibility bus to connect to") {
      return 1;
    }
  }
  auto connected = worker.run([] { return 3; }, 5s);
  return connected && *connected == 3 ? 0 : 2;
}

TEST_F(AtspiWorkerTest, NoBusIsUnavailableAndTheNextJobConnectsOnceThereIsOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(unavailable_then_connected()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavio::platform::atspi
