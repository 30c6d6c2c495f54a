// The headless driver itself, against the real program: answers routed by id, events queued
// until taken, time-outs reported as failures, the end of the run handed back.

#include "testing/headless_driver.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavio::testing::HeadlessDriver;

std::size_t index_of(const std::vector<json>& lines, const json& id) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].is_object() && lines[i].contains("id") && lines[i]["id"] == id) return i;
  }
  return lines.size();
}

TEST(HeadlessDriver, TakesTheAnswerWithItsOwnIdWhenAnotherArrivesFirst) {
  HeadlessDriver tavio;
  tavio.send_raw(R"({"id":"earlier","cmd":"no_such_command"})");
  auto answer = tavio.call("plugin:app|name");
  EXPECT_EQ(answer, json({{"id", 1}, {"ok", "Tavio"}}));
  auto lines = tavio.output_lines();
  // The other answer did come first, and waiting for this one did not lose it.
  EXPECT_LT(index_of(lines, "earlier"), index_of(lines, 1)) << json(lines).dump();
  EXPECT_EQ(tavio.wait_answer("earlier"),
            json({{"id", "earlier"}, {"err", "Command no_such_command not found"}}));
  // Each call gets the next id.
  EXPECT_EQ(tavio.call("no_such_command")["id"], 2);
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

TEST(HeadlessDriver, KeepsEventsUntilTheyAreAwaitedInTheOrderTheyCame) {
  HeadlessDriver tavio;
  for (int n : {1, 2}) {
    auto sent = tavio.call("plugin:event|emit", {{"event", "driver-check"}, {"payload", {{"n", n}}}});
    EXPECT_EQ(sent, json({{"id", n}, {"ok", nullptr}}));
  }
  tavio.call("plugin:event|emit", {{"event", "other"}, {"payload", "x"}});
  // All three have arrived by now; each wait takes the oldest one of its name.
  EXPECT_EQ(tavio.wait_event("driver-check"), json({{"n", 1}}));
  EXPECT_EQ(tavio.wait_event("driver-check"), json({{"n", 2}}));
  EXPECT_TRUE(tavio.wait_event("driver-check", 200ms).is_null());
  EXPECT_EQ(tavio.wait_event("other"), "x");
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

TEST(HeadlessDriver, ReportsATimeOutAsAFailureAndKeepsTheLateAnswer) {
  HeadlessDriver tavio;
  json answer = "not yet";
  // The program reads no input before its start-up is done, which takes far longer than this.
  EXPECT_NONFATAL_FAILURE(answer = tavio.call("no_such_command", json::object(), 1ms),
                          "no answer to {\"id\":1,\"cmd\":\"no_such_command\",\"args\":{}} within 1 ms");
  EXPECT_TRUE(answer.is_null());
  EXPECT_EQ(tavio.wait_answer(1), json({{"id", 1}, {"err", "Command no_such_command not found"}}));
  EXPECT_NONFATAL_FAILURE(tavio.wait_answer("never sent", 100ms),
                          "no answer to id \"never sent\" within 100 ms");
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

TEST(HeadlessDriver, ReportsAProgramThatEndsWithoutAnswering) {
  HeadlessDriver tavio({.env = {{"TAVIO_CRASH_DSN", ""}}});
  json answer;
  EXPECT_NONFATAL_FAILURE(answer = tavio.call("no_such_command"),
                          "the program ended without answering");
  EXPECT_TRUE(answer.is_null());
  EXPECT_EQ(tavio.finish().exit_code, 101);
}

TEST(HeadlessDriver, FinishHandsBackTheExitCodeAndStandardError) {
  HeadlessDriver tavio({.env = {{"TAVIO_LOG", "info"}}});
  EXPECT_EQ(tavio.call("plugin:app|name")["ok"], "Tavio");
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  // Up to the last line the program wrote on its way out.
  EXPECT_NE(exit.stderr_text.find("App exiting — background tasks stopped"), std::string::npos)
      << exit.stderr_text;
  EXPECT_EQ(exit.stderr_text, tavio.stderr_text());
}

TEST(HeadlessDriver, GivesEachProgramItsOwnHome) {
  HeadlessDriver first;
  HeadlessDriver second;
  EXPECT_NE(first.home(), second.home());
  const char* own_home = std::getenv("HOME");
  EXPECT_NE(first.home().string(), own_home ? own_home : "");
  EXPECT_TRUE(std::filesystem::is_directory(first.home() / ".config"));
  EXPECT_EQ(std::filesystem::status(first.runtime_dir()).permissions(),
            std::filesystem::perms::owner_all);
  // Both run at once, each in its own home.
  for (auto* tavio : {&second, &first}) {
    EXPECT_EQ(tavio->call("plugin:path|resolve_directory", {{"directory", "Home"}}),
              json({{"id", 1}, {"ok", tavio->home().string()}}));
  }
  EXPECT_EQ(first.finish().exit_code, 0);
  EXPECT_EQ(second.finish().exit_code, 0);
}

}  // namespace
