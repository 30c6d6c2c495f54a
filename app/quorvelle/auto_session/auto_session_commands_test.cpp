// The UI's automatic-session commands on the manager's cells, on virtual time, through the
// command class on a headless application that manages the cells as the program does.

#include "app/quorvelle/auto_session/auto_session_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/utils/headless_test_app.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using namespace std::chrono_literals;

class AutoSessionCommandsTest : public ::testing::Test {
 protected:
  AutoSessionCommandsTest() { EXPECT_TRUE(app_.handle().manage(manager_)); }

  CommandContext context() { return CommandContext{app_.handle(), "main"}; }

  std::expected<void, json> provide(std::string token, std::string base_url) {
    return app_.runtime->block_on(
        commands_.auto_session_provide_auth(std::move(token), std::move(base_url), context()));
  }

  // The answer and how long (virtual time) it took.
  std::pair<std::optional<std::string>, runtime::Duration> get_or_wait() {
    return app_.runtime->block_on(
        [this]() -> awaitable<std::pair<std::optional<std::string>, runtime::Duration>> {
          const auto from = runtime::now();
          auto answer = co_await commands_.auto_session_get_or_wait(context());
          EXPECT_TRUE(answer.has_value());
          co_return std::pair(answer.value_or(std::nullopt), runtime::now() - from);
        });
  }

  std::optional<AutoSessionCredentials> credentials() {
    return *manager_->credentials.lock_blocking();
  }

  tavio::testing::LogCapture logs_{"trace"};
  ::tavio::app::test::HeadlessApp app_;
  std::shared_ptr<AutoSessionManager> manager_ = std::make_shared<AutoSessionManager>();
  AutoSessionCommands commands_;
};

TEST_F(AutoSessionCommandsTest, APendingSessionIsHandedOutOnceThenTheNextCallWaits15s) {
  manager_->state.lock_blocking()->pending_session = "s-1";
  EXPECT_EQ(get_or_wait(), std::pair(std::optional<std::string>("s-1"), runtime::Duration{}));
  EXPECT_EQ(get_or_wait(), std::pair(std::optional<std::string>(), runtime::Duration(15s)));
  EXPECT_TRUE(logs_.contains("[auto_session] Timed out waiting for session creation"));
}

TEST_F(AutoSessionCommandsTest, OnlyAnHttpsBaseUrlWithoutUserInformationIsTakenAsItComes) {
  ASSERT_TRUE(provide("first-token", "https://api.example.test"));
  struct Case {
    const char* base_url;
    std::optional<std::string> refusal;  // prefix of the text; none: taken
  };
  for (const Case& c :
       {Case{"http://api.example.test", "Base URL must use HTTPS"},
        Case{"https://user:pw@api.example.test", "Base URL must not contain credentials"},
        Case{"", "Invalid base URL: "}, Case{"not a url", "Invalid base URL: "}}) {
    SCOPED_TRACE(c.base_url);
    const auto answer = provide("other-token", c.base_url);
    ASSERT_FALSE(answer.has_value());
    ASSERT_TRUE(answer.error().is_string()) << answer.error();
    EXPECT_TRUE(answer.error().get<std::string>().starts_with(*c.refusal)) << answer.error();
    // A refused provide leaves the credentials as they were.
    ASSERT_TRUE(credentials().has_value());
    EXPECT_EQ(credentials()->token, "first-token");
  }
  // An empty token is stored unchanged, like any other.
  ASSERT_TRUE(provide("", "https://api.example.test/base/?tenant=7"));
  ASSERT_TRUE(credentials().has_value());
  EXPECT_EQ(credentials()->token, "");
  EXPECT_EQ(credentials()->base_url, "https://api.example.test/base/?tenant=7");
  EXPECT_TRUE(logs_.contains(
      "[auto_session] Auth credentials provided (base_url=https://api.example.test/base/)"));
  EXPECT_EQ(logs_.first_mention("first-token"), std::nullopt);
  EXPECT_EQ(logs_.first_mention("tenant=7"), std::nullopt);
}

TEST_F(AutoSessionCommandsTest, SignOutClosesThePageAndDropsTheTokenButKeepsThePendingSession) {
  ASSERT_TRUE(provide("tok", "https://api.example.test"));
  ASSERT_TRUE(app_.runtime->block_on(
      commands_.auto_session_set_current_route_session("s-page", context())));
  manager_->state.lock_blocking()->pending_session = "s-1";
  ASSERT_TRUE(app_.runtime->block_on(commands_.auto_session_clear_auth(context())));
  EXPECT_EQ(credentials(), std::nullopt);
  EXPECT_EQ(*manager_->current_route_session.lock_blocking(), std::nullopt);
  EXPECT_TRUE(logs_.contains("[auto_session] Auth credentials cleared (logout)"));
  EXPECT_EQ(get_or_wait().first, "s-1");
}

}  // namespace
}  // namespace tavio::app::quorvelle
