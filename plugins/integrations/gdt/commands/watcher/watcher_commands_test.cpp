/*
 * Runs the watcher commands through a plugin harness against a config file in a temporary home,
 * and reads the outcome from the commands' JSON text, the saved file and the captured log. One
 * test walks a single plugin through refused, started and stopped states; the parameterized one
 * builds a fresh plugin for each config and checks whether the watcher came up by itself. The
 * config is written before the harness is built, because the auto-start decision is already in the
 * log when the harness constructor returns.
 */
#include "plugins/integrations/gdt/commands/watcher/watcher_commands.h"

#include <gtest/gtest.h>

#include "plugins/integrations/common/test_support/plugin_harness.h"
#include "plugins/integrations/gdt/lib/gdt_plugin.h"
#include "plugins/integrations/gdt/test_support/config_file.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

using integrations::test::PluginHarness;
using nlohmann::json;

// Compared as raw text, so key order and spacing count as well. The folder is empty even after a
// stop, when the config still names one.
constexpr const char* kNotRunning =
    R"({"running":false,"inputFolder":"","filesProcessed":0,"lastError":null})";

TEST(GdtWatcherCommandsTest, StartStopAndStatusFollowTheStateAndPersistTheChoice) {
  // Locals are destroyed in reverse order, so the home, the log capture and the input folder all
  // outlive the harness.
  tavio::testing::TempHome home;
  tavio::testing::LogCapture logs;
  testing::TempFolder input;
  // Disabled: the UI may start the watcher all the same.
  testing::write_config(home, {{"enabled", false}, {"inputFolder", ""}, {"watcherAutoStart", false}});
  PluginHarness harness(gdt_plugin_builder());

  EXPECT_EQ(harness.call("get_gdt_watcher_status").text(), kNotRunning);
  auto unconfigured = harness.call("start_gdt_watcher");
  EXPECT_EQ(unconfigured.text(),
            R"({"message":"Input folder is not configured","error_code":"INTEGRATION_GDT_NOT_CONFIGURED"})");
  // A refused start must leave the saved choice alone; only a start that succeeds turns it to
  // true.
  EXPECT_EQ(testing::read_config(home)["watcherAutoStart"], false);
  auto not_running = harness.call("stop_gdt_watcher");
  EXPECT_EQ(not_running.text(),
            R"({"message":"GDT watcher is not running","error_code":"INTEGRATION_GDT_WATCHER_ERROR"})");

  testing::write_config(home, {{"inputFolder", input.path().string()}, {"watcherAutoStart", false}});
  // The store may answer from its cache for five seconds; a save through the plugin is seen at once.
  json config = testing::read_config(home);
  ASSERT_TRUE(harness.call("save_gdt_config", {{"config", config}}).ok);
  auto started = harness.call("start_gdt_watcher");
  ASSERT_TRUE(started.ok) << started.text();
  EXPECT_EQ(started.text(), "null");
  EXPECT_EQ(testing::read_config(home)["watcherAutoStart"], true);
  // A second start is an error rather than a silent success, and the status below shows the first
  // watcher still running.
  auto twice = harness.call("start_gdt_watcher");
  EXPECT_EQ(twice.text(),
            R"({"message":"GDT watcher is already running","error_code":"INTEGRATION_GDT_WATCHER_ERROR"})");

  auto status = json::parse(harness.call("get_gdt_watcher_status").text());
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["inputFolder"], input.path().string());
  EXPECT_EQ(status["filesProcessed"], 0);

  auto stopped = harness.call("stop_gdt_watcher");
  ASSERT_TRUE(stopped.ok) << stopped.text();
  // This saved false is what keeps the watcher down at the next launch, as the "stopped by the
  // user" case below shows.
  EXPECT_EQ(testing::read_config(home)["watcherAutoStart"], false);
  EXPECT_EQ(harness.call("get_gdt_watcher_status").text(), kNotRunning);
  EXPECT_TRUE(logs.contains("Stopping GDT watcher via IPC"));
  harness.exit();
}

struct AutoStartCase {
  const char* name;
  json config;  // merged over the defaults; null: no file
  const char* log;
  // Also sets how many refusal lines are expected: none when true, exactly one when false.
  bool running;
};

class GdtAutoStartTest : public ::testing::TestWithParam<AutoStartCase> {};

TEST_P(GdtAutoStartTest, StartsOnlyWhenEnabledConfiguredAndNotStoppedByTheUser) {
  const AutoStartCase& c = GetParam();
  tavio::testing::TempHome home;
  tavio::testing::LogCapture logs;
  if (!c.config.is_null()) testing::write_config(home, c.config);
  PluginHarness harness(gdt_plugin_builder());
  EXPECT_TRUE(logs.contains(c.log)) << c.name;
  // Counts refusals because several can apply at once: "disabled and no folder" has two grounds,
  // yet only the first, the disabled integration, may be logged.
  int reasons = 0;
  for (const auto& m : logs.messages())
    if (m.starts_with("GDT watcher not auto-started")) ++reasons;
  EXPECT_EQ(reasons, c.running ? 0 : 1);
  auto status = json::parse(harness.call("get_gdt_watcher_status").text());
  EXPECT_EQ(status["running"], c.running);
  harness.exit();
}

// The cases fix the order of the checks: enabled, then folder, then the user's choice. A folder
// that does not exist on disk is no ground for refusal.
INSTANTIATE_TEST_SUITE_P(
    Reasons, GdtAutoStartTest,
    ::testing::Values(
        AutoStartCase{"no file", nullptr, "GDT watcher not auto-started: integration is disabled", false},
        AutoStartCase{"disabled and no folder", {{"enabled", false}, {"inputFolder", ""}},
                      "GDT watcher not auto-started: integration is disabled", false},
        AutoStartCase{"no folder", {{"enabled", true}, {"inputFolder", ""}},
                      "GDT watcher not auto-started: input folder is not configured", false},
        AutoStartCase{"stopped by the user",
                      {{"enabled", true}, {"inputFolder", "/nonexistent/in"}, {"watcherAutoStart", false}},
                      "GDT watcher not auto-started: user stopped it manually", false},
        AutoStartCase{"missing folder still starts",
                      {{"enabled", true}, {"inputFolder", "/nonexistent/in"}, {"watcherAutoStart", true}},
                      "GDT watcher auto-started", true}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores here, so "no folder" becomes
      // "no_folder". The cast matters because isalnum is undefined for negative char values.
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
}  // namespace tavio::gdt
