// The program's own wiring of the session creation engine: the commands reach the engine the
// start-up installs, and the engine's events reach the main window's page (which, in
// `tavio --headless`, is standard output).

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "app/lib/run.h"
#include "app/lib/startup_test_support.h"
#include "app/session_creation_engine/session_engine_state.h"
#include "base/log.h"
#include "runtime/runtime.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "testing/temp_home.h"

namespace tavio::app {
namespace {

using namespace std::chrono_literals;

TEST(SessionEngineWiring, AQueuedTaskIsReportedToTheMainPage) {
  tavio::testing::TempHome home;
  auto backend = std::make_unique<shell::HeadlessBackend>();
  auto* headless = backend.get();
  auto app =
      make_app_builder(test::startup_parts())
          .build(shell::test::context({shell::test::window("main")}, {{"plugin:event|listen", "main"}}),
                 std::move(backend));
  ASSERT_TRUE(app.has_value()) << app.error().message();
  {
    shell::HeadlessRun run(std::move(*app), *headless);
    auto page = run.page("main");
    ASSERT_TRUE(page);
    auto listening = page->listen("session_engine:token_needed").get();
    ASSERT_TRUE(listening.ok) << listening.payload_in_order.dump();

    auto started = page->invoke("session_engine_start", {{"userId", "u1"}}).get();
    ASSERT_TRUE(started.ok) << started.payload_in_order.dump();
    auto again = page->invoke("session_engine_start", {{"userId", "u1"}}).get();
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.payload_in_order["error_code"], "SESSION_ALREADY_RUNNING");

    // What a device subsystem does with a recording: queue it on the running engine.
    auto handle = run.app();
    auto sent = handle.runtime().block_on(
        [&]() -> boost::asio::awaitable<std::expected<void, std::string>> {
          auto guard = co_await handle.state<SessionEngineState>()->engine->lock();
          auto engine = **guard;
          guard.unlock();
          engine::SessionTask task;
          task.task_id = "t1";
          task.audio_path = "/nonexistent/recording.mp3";
          auto sending = engine::submit_session_task(std::move(engine), std::move(task));
          co_return co_await std::move(sending);
        });
    ASSERT_TRUE(sent.has_value()) << sent.error();
    // No token has been handed over: the task's first step asks the page for one.
    ASSERT_TRUE(page->wait_for_events(1, 20s));
    auto events = page->events();
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].event, "session_engine:token_needed");
  }
  tavio::log::clear_sinks();
}

}  // namespace
}  // namespace tavio::app
