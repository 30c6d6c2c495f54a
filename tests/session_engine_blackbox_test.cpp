// The real program's session creation engine commands: start once per user, the token
// hand-over to an https base address only, clearing and cache invalidation, and the engine's
// log reaching standard output. The fake cloud API is trusted through TAVIO_API_CA_FILE.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testing/cloud/fake_cloud_api.h"
#include "testing/headless_driver.h"

namespace {

using tavio::testing::FakeCloudApi;
using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;

// Makes one pass over the driver's collected output lines, with no retry of its own. The needle is
// compared with the whole line dumped as JSON, so it has to be written as it looks after JSON
// escaping.
bool log_line_seen(HeadlessDriver& tavio, std::string_view needle) {
  for (const auto& line : tavio.output_lines()) {
    // The object check must come first, because value() throws on JSON that is not an object.
    if (!line.is_object() || line.value("event", "") != "log://log") continue;
    if (line.dump().find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(SessionEngineBlackbox, ControlCommandsAndTheTokenHandOver) {
  FakeCloudApi api;
  api.add_session("sess-1");
  // Declared after the fake API because it needs that object's certificate path; destruction runs
  // in reverse, so the driver goes first.
  HeadlessDriver tavio(HeadlessOptions{.env = {{"TAVIO_API_CA_FILE", api.ca_file().string()}}});

  // The address is the one accepted further down, so only the engine's state can cause this
  // refusal.
  EXPECT_EQ(tavio.call("session_engine_provide_token",
                       {{"token", "tok-early"}, {"baseUrl", api.base_url()}})["err"],
            (nlohmann::json{{"message", "Engine is not running"},
                            {"error_code", "SESSION_ENGINE_NOT_RUNNING"}}));
  EXPECT_EQ(tavio.call("session_engine_clear_token")["ok"], nullptr);
  EXPECT_EQ(tavio.call("session_engine_invalidate_note_defaults_cache")["ok"], nullptr);

  auto started = tavio.call("session_engine_start", {{"userId", "user-1"}});
  EXPECT_TRUE(started.contains("ok")) << started;
  EXPECT_EQ(tavio.call("session_engine_start", {{"userId", "user-1"}})["err"],
            (nlohmann::json{{"message", "Engine is already running"},
                            {"error_code", "SESSION_ALREADY_RUNNING"}}));

  // The engine is running by now, so this call gets past the earlier refusal and fails on the http
  // scheme instead.
  auto plain = tavio.call("session_engine_provide_token",
                          {{"token", "tok-plain"}, {"baseUrl", "http://127.0.0.1:9"}});
  EXPECT_EQ(plain["err"], (nlohmann::json{{"message", "Base URL must use HTTPS"},
                                          {"error_code", "SESSION_INVALID_BASE_URL"}}));
  auto missing = tavio.call("session_engine_provide_token", {{"token", "tok-x"}});
  // Fatal on failure, since the next check reads the error itself.
  ASSERT_TRUE(missing.contains("err")) << missing;
  EXPECT_NE(missing["err"].dump().find("baseUrl"), std::string::npos);

  EXPECT_EQ(tavio.call("session_engine_provide_token",
                       {{"token", "tok-good"}, {"baseUrl", api.base_url()}})["ok"],
            nullptr);
  EXPECT_EQ(tavio.call("session_engine_invalidate_note_defaults_cache")["ok"], nullptr);
  EXPECT_EQ(tavio.call("session_engine_clear_token")["ok"], nullptr);

  EXPECT_TRUE(log_line_seen(tavio, "[session_engine] Starting engine for user user-1"));
  EXPECT_TRUE(log_line_seen(tavio, "[session_engine] Engine started, waiting for tasks"));
  EXPECT_TRUE(log_line_seen(tavio, "[session_engine] Note defaults cache invalidated"));

  // Finishing first yields the exit code and the full stderr text that the token checks below
  // search.
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  // Handing a token over sends nothing by itself, and no token reaches a log.
  EXPECT_TRUE(api.requests().empty());
  // Each token took a different path: refused before the start, refused for its address, and
  // accepted. Distinct values let a failure name the call concerned.
  for (const char* token : {"tok-early", "tok-plain", "tok-good"}) {
    EXPECT_EQ(exit.stderr_text.find(token), std::string::npos) << token;
    for (const auto& line : tavio.output_lines()) {
      if (line.is_object() && line.value("event", "") == "log://log") {
        EXPECT_EQ(line.dump().find(token), std::string::npos) << line;
      }
    }
  }
}

TEST(SessionEngineBlackbox, AnotherUserTakesOverTheRunningEngine) {
  HeadlessDriver tavio;
  EXPECT_EQ(tavio.call("session_engine_start", {{"userId", "alice"}})["ok"], nullptr);
  EXPECT_EQ(tavio.call("session_engine_start", {{"userId", "bob"}})["ok"], nullptr);
  // A repeated start is refused only for the current user, so this shows that bob has replaced
  // alice.
  EXPECT_EQ(tavio.call("session_engine_start", {{"userId", "bob"}})["err"]["error_code"],
            "SESSION_ALREADY_RUNNING");
  EXPECT_TRUE(log_line_seen(tavio, "[session_engine] Switching engine to user bob"));
  EXPECT_EQ(tavio.finish().exit_code, 0);
}

}  // namespace
