// The engine inside an application: the commands start it and hand over the token, a queued
// task asks the UI for a token through the application's events, then reaches the cloud API
// with it, and the batch's end is announced to the application.

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/session_creation_engine/session_engine_service.h"
#include "app/session_creation_engine/token_gate.h"
#include "app/session_creation_engine/uploader.h"
#include "app/utils/headless_test_app.h"
#include "runtime/time.h"
#include "testing/cloud/fake_cloud_api.h"

namespace tavio::app::engine {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// A task body made of this subsystem's own pieces: the warm-up and one session creation under
// the retry wrapper.
awaitable<TaskOutcome> create_only(const EngineContext& context, SessionTask& task, std::uint32_t,
                                   std::uint32_t) {
  TokenGate gate(context, task.user_generation);
  auto creds = co_await gate.current_credentials();
  if (creds) {
    auto warming = warm_up_connection_pool(context.client, *creds);
    co_await std::move(warming);
  }
  auto create = [&context, zone = task.timezone](const EngineCredentials& credentials) {
    return create_session(context.client, credentials, zone);
  };
  auto call = gate.call_with_retry("Create session", create);
  auto session = co_await std::move(call);
  if (!session) co_return TaskOutcome::failed(task.task_id, session.error());
  co_return TaskOutcome::succeeded(task.task_id, *session);
}

TEST(SessionEngineInAppTest, ATaskAsksForATokenThroughTheAppThenReachesTheCloud) {
  testing::FakeCloudApi api;
  api.add_session("sess-1");
  api.accept_tokens({"tok-7"});
  ::tavio::app::test::HeadlessApp app;
  auto handle = app.handle();
  ASSERT_TRUE(handle.manage(std::make_shared<SessionEngineState>()));
  net::ClientOptions client_options;
  client_options.ca_file = api.ca_file();
  SessionEngineService service(
      SessionEngineService::Options{.processor = &create_only, .client_options = client_options});
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;
  for (const char* name : {"session_engine:token_needed", "session_engine:all_complete"}) {
    ASSERT_TRUE(handle.listen(name, [&](const shell::Event& e) {
      std::lock_guard lock(mutex);
      seen.emplace_back(e.name, e.payload.dump());
    }));
  }
  std::optional<TaskOutcome> outcome;
  CommandContext ctx{handle, "main"};
  app.runtime->block_on([&]() -> awaitable<void> {
    auto starting = service.start("u1", ctx);
    auto started = co_await std::move(starting);
    EXPECT_TRUE(started.has_value());
    auto guard = co_await handle.state<SessionEngineState>()->engine->lock();
    auto engine = **guard;
    guard.unlock();
    SessionTask task;
    task.task_id = "t1";
    task.timezone = "Europe/Berlin";
    task.on_complete = [&](TaskOutcome o) -> awaitable<void> {
      outcome = std::move(o);
      co_return;
    };
    auto sending = submit_session_task(engine, std::move(task));
    auto sent = co_await std::move(sending);
    EXPECT_TRUE(sent.has_value());
    co_await runtime::sleep(1min);  // the task waits for a token meanwhile
    auto providing = service.provide_token("tok-7", api.base_url(), ctx);
    auto provided = co_await std::move(providing);
    EXPECT_TRUE(provided.has_value());
    co_await runtime::sleep(1min);
  });
  app.settle();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->success) << outcome->error;
  EXPECT_EQ(outcome->session_id, "sess-1");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(
        seen,
        (std::vector<std::pair<std::string, std::string>>{
            {"session_engine:token_needed", R"({"reason":"expired"})"},
            {"session_engine:all_complete", R"({"failed":0,"succeeded":1,"totalProcessed":1})"}}));
  }
  auto created = api.requests_to("POST", testing::FakeCloudApi::kCreateSessionPath);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].header("Authorization"), "Bearer tok-7");
  EXPECT_EQ(created[0].body, R"({"timezone":"Europe/Berlin"})");
}

}  // namespace
}  // namespace tavio::app::engine
