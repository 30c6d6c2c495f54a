// The worker loop and the queue: order across producers, batch counts, all_complete, the
// completion callbacks, back-pressure, stopping, and tasks of a previous user.

#include "app/session_creation_engine/engine_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/session_creation_engine/engine_test_support.h"
#include "app/session_creation_engine/session_engine_service.h"
#include "app/session_creation_engine/token_gate.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::app::engine {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using test::EventLog;

struct Seen {
  std::string task_id;
  std::uint32_t processed;
  std::uint32_t received;
};

class EngineLoopTest : public ::testing::Test {
 protected:
  EventLog events_;
  std::vector<Seen> seen_;
  testing::LogCapture logs_{"info"};
  // Last, so that it goes first: its tasks use the members above.
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};

  // Each task takes a minute; ids starting with "fail" fail.
  EngineHandle start(std::string user = "u1") {
    EngineSettings settings;
    settings.events = events_.sink();
    settings.user_id = std::move(user);
    settings.processor = [this](const EngineContext&, SessionTask& task, std::uint32_t processed,
                                std::uint32_t received) -> awaitable<TaskOutcome> {
      seen_.push_back({task.task_id, processed, received});
      co_await runtime::sleep(1min);
      if (task.task_id.starts_with("fail")) co_return TaskOutcome::failed(task.task_id, "it broke");
      co_return TaskOutcome::succeeded(task.task_id, "s-" + task.task_id);
    };
    return spawn_session_engine(rt_, std::move(settings));
  }

  static SessionTask task(std::string id, CompletionCallback done = {}) {
    SessionTask t;
    t.task_id = std::move(id);
    t.audio_path = "/tmp/none.mp3";
    t.on_complete = std::move(done);
    t.user_generation = 1;  // the user the engine started for
    return t;
  }

  static awaitable<void> submit(EngineHandle engine, SessionTask t) {
    auto sending = submit_session_task(std::move(engine), std::move(t));
    auto sent = co_await std::move(sending);
    EXPECT_TRUE(sent.has_value());
  }

  // One scenario per block_on: virtual time moves only while the scenario waits.
  void scenario(std::function<awaitable<void>()> body) { rt_.block_on(std::move(body)); }

  std::vector<std::string> all_complete() const {
    std::vector<std::string> out;
    for (auto& e : events_.named("session_engine:all_complete")) out.push_back(e.payload.dump());
    return out;
  }
};

TEST_F(EngineLoopTest, BatchCountsAndAllCompleteAfterTheQueueDrains) {
  auto engine = start();
  scenario([&]() -> awaitable<void> {
    {
      auto sending = submit(engine, task("a"));
      co_await std::move(sending);
    }
    {
      auto sending = submit(engine, task("fail-b"));
      co_await std::move(sending);
    }
    {
      auto sending = submit(engine, task("c"));
      co_await std::move(sending);
    }
    co_await runtime::sleep(10min);
  });
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[0].processed, 0u);
  EXPECT_EQ(seen_[0].received, 1u);
  EXPECT_EQ(seen_[1].processed, 1u);
  EXPECT_EQ(seen_[1].received, 2u);
  EXPECT_EQ(seen_[2].processed, 2u);
  EXPECT_EQ(seen_[2].received, 3u);
  EXPECT_EQ(all_complete(),
            std::vector<std::string>{R"({"totalProcessed":3,"succeeded":2,"failed":1})"});
  // A task is named after its recording, which may name a patient.
  EXPECT_TRUE(logs_.contains("[session_engine] Task <redacted> succeeded (session s-a)"));
  EXPECT_TRUE(logs_.contains("[session_engine] Task <redacted> failed: it broke"));
  EXPECT_TRUE(logs_.contains(
      "[session_engine] Queue drained \u2014 emitting all_complete (succeeded=2, failed=1)"));

  // The next task starts a new batch.
  scenario([&]() -> awaitable<void> {
    {
      auto sending = submit(engine, task("d"));
      co_await std::move(sending);
    }
    co_await runtime::sleep(10min);
  });
  ASSERT_EQ(seen_.size(), 4u);
  EXPECT_EQ(seen_[3].processed, 0u);
  EXPECT_EQ(seen_[3].received, 1u);
  EXPECT_EQ(all_complete().back(), R"({"totalProcessed":1,"succeeded":1,"failed":0})");
}

TEST_F(EngineLoopTest, ATaskSubmittedWhileAnotherRunsJoinsItsBatch) {
  auto engine = start();
  scenario([&]() -> awaitable<void> {
    {
      auto sending = submit(engine, task("first"));
      co_await std::move(sending);
    }
    co_await runtime::sleep(30s);  // "first" is running
    {
      auto sending = submit(engine, task("second"));
      co_await std::move(sending);
    }
    co_await runtime::sleep(10min);
  });
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[1].processed, 1u);
  EXPECT_EQ(seen_[1].received, 2u);
  EXPECT_EQ(all_complete(),
            std::vector<std::string>{R"({"totalProcessed":2,"succeeded":2,"failed":0})"});
}

TEST_F(EngineLoopTest, ProducersAreServedInQueueOrderOneAtATime) {
  auto engine = start();
  std::vector<std::string> order;
  rt_.block_on([&]() -> awaitable<void> {
    // Three producers, each submitting its own tasks at its own pace.
    std::vector<runtime::JoinHandle<void>> producers;
    for (int p = 0; p < 3; ++p) {
      producers.push_back(rt_.spawn([&, p]() -> awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          co_await runtime::sleep(std::chrono::seconds(10 * p + 1 + 30 * i));
          auto id = "p" + std::to_string(p) + "-" + std::to_string(i);
          order.push_back(id);
          auto sending = submit_session_task(engine, task(id));
          auto sent = co_await std::move(sending);
          EXPECT_TRUE(sent.has_value());
        }
      }));
    }
    for (auto& p : producers) {
      auto joined = co_await p.join();
      EXPECT_TRUE(joined.has_value());
    }
    co_await runtime::sleep(20min);
  });
  ASSERT_EQ(seen_.size(), 9u);
  for (std::size_t i = 0; i < seen_.size(); ++i) EXPECT_EQ(seen_[i].task_id, order[i]) << i;
  EXPECT_EQ(all_complete().size(), 1u);
}

TEST_F(EngineLoopTest, CompletionCallbacksGetTheOutcomeWithoutHoldingTheQueue) {
  auto engine = start();
  std::vector<TaskOutcome> outcomes;
  std::vector<runtime::TimePoint> called_at;
  auto slow = [&](TaskOutcome outcome) -> awaitable<void> {
    called_at.push_back(runtime::now());
    outcomes.push_back(std::move(outcome));
    co_await runtime::sleep(1h);  // a slow submitter
  };
  const auto start_time = rt_.now();
  scenario([&]() -> awaitable<void> {
    {
      auto sending = submit(engine, task("ok", slow));
      co_await std::move(sending);
    }
    {
      auto sending = submit(engine, task("fail-x", slow));
      co_await std::move(sending);
    }
    {
      auto sending = submit(engine, task("no-callback"));
      co_await std::move(sending);
    }
    co_await runtime::sleep(5min);
  });
  EXPECT_EQ(seen_.size(), 3u) << "the slow callbacks did not delay the queue";
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].success);
  EXPECT_EQ(outcomes[0].session_id, "s-ok");
  EXPECT_FALSE(outcomes[1].success);
  EXPECT_EQ(outcomes[1].error, "it broke");
  EXPECT_EQ(outcomes[1].task_id, "fail-x");
  EXPECT_EQ(called_at[1] - start_time, 2min);
  EXPECT_EQ(all_complete().size(), 1u);
}

TEST_F(EngineLoopTest, AFullQueueHoldsTheSubmitterUntilATaskIsTaken) {
  auto engine = start();
  std::optional<runtime::Duration> waited;
  scenario([&]() -> awaitable<void> {
    {
      auto sending = submit(engine, task("running"));
      co_await std::move(sending);
    }
    co_await runtime::sleep(1s);
    for (std::size_t i = 0; i < kTaskQueueCapacity; ++i) {
      auto queued = engine.tasks.try_send(task("queued-" + std::to_string(i)));
      EXPECT_TRUE(queued.has_value());
    }
    const auto before = runtime::now();
    {
      auto sending = submit(engine, task("129th"));
      co_await std::move(sending);
    }
    waited = runtime::now() - before;
  });
  ASSERT_TRUE(waited);
  EXPECT_EQ(*waited, 1min - 1s) << "accepted once the running task finished";
}

TEST_F(EngineLoopTest, CancelledWhileIdleTheEngineStopsAndSubmissionsFail) {
  auto engine = start();
  std::optional<std::expected<void, std::string>> sent;
  scenario([&]() -> awaitable<void> {
    co_await runtime::sleep(1s);
    engine.cancel.cancel();
    co_await runtime::sleep(1s);
    auto sending = submit_session_task(engine, task("late"));
    sent = co_await std::move(sending);
  });
  EXPECT_TRUE(logs_.contains("[session_engine] Engine cancelled"));
  EXPECT_EQ(sent, std::unexpected(std::string("Engine channel closed")));
  EXPECT_TRUE(seen_.empty());
}

TEST_F(EngineLoopTest, AnEngineWhoseHttpClientCannotBeBuiltTakesNoTask) {
  EngineSettings settings;
  settings.events = events_.sink();
  settings.processor = [](const EngineContext&, SessionTask& t, std::uint32_t,
                          std::uint32_t) -> awaitable<TaskOutcome> {
    co_return TaskOutcome::succeeded(t.task_id, "s");
  };
  settings.client_options.ca_file = "/nonexistent/ca.pem";
  auto engine = spawn_session_engine(rt_, std::move(settings));
  std::optional<std::expected<void, std::string>> sent;
  scenario([&]() -> awaitable<void> {
    co_await runtime::sleep(1s);
    auto sending = submit_session_task(engine, task("t"));
    sent = co_await std::move(sending);
  });
  EXPECT_EQ(sent, std::unexpected(std::string("Engine channel closed")));
  EXPECT_TRUE(
      logs_.contains("[session_engine] Could not build the HTTP client, engine not started"));
}

TEST_F(EngineLoopTest, QueuedTasksRunBeforeTheLoopEndsWhenEverySenderIsGone) {
  scenario([&]() -> awaitable<void> {
    {
      auto engine = start();
      {
        auto sending = submit(engine, task("a"));
        co_await std::move(sending);
      }
      {
        auto sending = submit(engine, task("b"));
        co_await std::move(sending);
      }
    }  // the last sender goes
    co_await runtime::sleep(10min);
  });
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_TRUE(logs_.contains("[session_engine] Task channel closed, engine shutting down"));
}

TEST_F(EngineLoopTest, TasksOfAPreviousUserFailWithoutRunning) {
  SessionEngineState state;
  SessionEngineService service(SessionEngineService::Options{
      .processor = [this](const EngineContext&, SessionTask& t, std::uint32_t p,
                          std::uint32_t r) -> awaitable<TaskOutcome> {
        seen_.push_back({t.task_id, p, r});
        co_await runtime::sleep(1min);
        co_return TaskOutcome::succeeded(t.task_id, "s");
      }});
  std::vector<TaskOutcome> outcomes;
  auto note = [&](TaskOutcome o) -> awaitable<void> {
    outcomes.push_back(std::move(o));
    co_return;
  };
  rt_.block_on([&]() -> awaitable<void> {
    auto starting = service.start_on(state, rt_, events_.sink(), "alice");
    auto started = co_await std::move(starting);
    EXPECT_TRUE(started.has_value());
    auto guard = co_await state.engine->lock();
    auto engine = **guard;
    guard.unlock();
    auto providing =
        SessionEngineService::provide_on(state, "alice-token", "https://api.example.test");
    auto provided = co_await std::move(providing);
    EXPECT_TRUE(provided.has_value());
    for (auto id : {"a1", "a2"}) {
      auto sending = submit_session_task(engine, task(id, note));
      auto sent = co_await std::move(sending);
      EXPECT_TRUE(sent.has_value());
    }
    co_await runtime::sleep(30s);  // a1 runs; a2 waits in the queue
    auto switching = service.start_on(state, rt_, events_.sink(), "bob");
    auto switched = co_await std::move(switching);
    EXPECT_TRUE(switched.has_value());
    auto sending = submit_session_task(engine, task("b1", note));
    auto sent = co_await std::move(sending);
    EXPECT_TRUE(sent.has_value());
    co_await runtime::sleep(10min);
  });
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].task_id, "a1");
  EXPECT_EQ(seen_[1].task_id, "b1");
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[1].task_id, "a2");
  EXPECT_FALSE(outcomes[1].success);
  EXPECT_EQ(outcomes[1].error, user_changed_text());
}

}  // namespace
}  // namespace tavio::app::engine
