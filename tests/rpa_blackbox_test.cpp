// The automation plugin's session commands through the real program: one session at a time,
// ids compared exactly, the error object the page gets, and a session left open at exit.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testing/headless_driver.h"

namespace {

using nlohmann::json;
using tavio::testing::HeadlessDriver;

json rpa_error(std::string message, std::string code) {
  return {{"message", std::move(message)}, {"error_code", std::move(code)}};
}

TEST(RpaBlackBox, SessionCommandsKeepOneSessionAndAnswerTheErrorObject) {
  HeadlessDriver tavio;
  auto session = [&](std::string_view command, json id) {
    json answer = tavio.call("plugin:rpa|" + std::string(command), {{"sessionId", std::move(id)}});
    answer.erase("id");
    return answer;
  };
  const json not_found = {{"err", rpa_error("Session not found", "RPA_SESSION_NOT_FOUND")}};
  const json already = {
      {"err", rpa_error("A session is already active", "RPA_SESSION_ALREADY_ACTIVE")}};

  EXPECT_EQ(session("destroy_session", "agent-1"), not_found);
  EXPECT_EQ(session("create_session", ""),
            json({{"err", rpa_error("Invalid argument: session_id must not be empty",
                                    "RPA_INVALID_ARGUMENT")}}));
  EXPECT_EQ(session("create_session", "agent-1"), json({{"ok", nullptr}}));
  EXPECT_EQ(session("create_session", "agent-2"), already);
  EXPECT_EQ(session("create_session", ""), already);
  EXPECT_EQ(session("destroy_session", "Agent-1"), not_found);
  EXPECT_EQ(session("destroy_session", "agent-1"), json({{"ok", nullptr}}));
  EXPECT_EQ(session("destroy_session", "agent-1"), not_found);
  EXPECT_EQ(session("create_session", 7),
            json({{"err",
                   "invalid args `sessionId` for command `create_session`: "
                   "[json.exception.type_error.302] type must be string, but is number"}}));
  // The id may be used again; this session stays open until the program ends.
  EXPECT_EQ(session("create_session", "agent-1"), json({{"ok", nullptr}}));

  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_NE(exit.stderr_text.find("RPA plugin initialized"), std::string::npos);
  EXPECT_NE(exit.stderr_text.find("App exiting, cleaning up RPA sessions"), std::string::npos);
  EXPECT_EQ(exit.stderr_text.find("cleanup skipped"), std::string::npos);
}

}  // namespace
