// How a plugin with commands is written: a few lines, synchronous and awaiting commands, its
// own state, and an event to the pages.

#include <gtest/gtest.h>

#include "runtime/time.h"
#include "shell/app.h"
#include "shell/async_command.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"

namespace tavio::shell {
namespace {

using nlohmann::json;
using test::answer;
using test::payload;

struct Counter {
  std::atomic<int> value{0};
};

// The example: "counter" keeps a count in managed state and tells pages when it changes.
std::unique_ptr<Plugin> counter_plugin() {
  return PluginBuilder("counter")
      .setup([](const AppHandle& app) -> Result<> {
        app.manage(std::make_shared<Counter>());
        return {};
      })
      .command("add",
               [](Call call) {
                 auto by = call.arg<int>("by");
                 if (!by) return (void)call.reject(by.error());
                 int now = call.app.state<Counter>()->value += *by;
                 (void)call.app.emit("counter:changed", now);
                 call.resolve(now);
               })
      .command("slow_read", async_command([](Call call) -> boost::asio::awaitable<void> {
                 co_await runtime::sleep(std::chrono::milliseconds(1));
                 call.resolve(call.app.state<Counter>()->value.load());
               }))
      .build();
}

TEST(ExamplePlugin, CommandsStateAndEventsWorkTogether) {
  auto owned = std::make_unique<HeadlessBackend>();
  auto* backend = owned.get();
  auto app = Builder()
                 .plugin(counter_plugin())
                 .build(test::context({test::window("main")}, {{"plugin:counter|add", "main"},
                                                               {"plugin:counter|slow_read", "main"},
                                                               {"plugin:event|listen", "main"}}),
                        std::move(owned));
  ASSERT_TRUE(app);
  HeadlessRun run(std::move(*app), *backend);
  auto page = run.page("main");
  ASSERT_TRUE(answer(page->listen("counter:changed")).ok);

  EXPECT_EQ(payload(answer(page->invoke("plugin:counter|add", {{"by", 2}}))), json(2));
  EXPECT_EQ(payload(answer(page->invoke("plugin:counter|add", {{"by", 3}}))), json(5));
  EXPECT_EQ(payload(answer(page->invoke("plugin:counter|slow_read"))), json(5));
  auto bad = answer(page->invoke("plugin:counter|add", {{"by", "two"}}));
  EXPECT_FALSE(bad.ok);
  ASSERT_TRUE(page->wait_for_events(2, std::chrono::seconds(10)));
  EXPECT_EQ(page->events()[0].payload, json(2));
  EXPECT_EQ(page->events()[1].payload, json(5));
}

}  // namespace
}  // namespace tavio::shell
