// Signing in and out in the real program, against the fake identity service on 127.0.0.1 and
// the private secret service of the test session: the test plays the browser (follows the
// authorize redirect) and the desktop (hands the callback link to the running program), then
// checks the session, a replayed link, logout on exit, and a logout cut short by a kill.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "testing/headless_driver.h"
#include "testing/identity/fake_identity_service.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "tests/sign_in_test_support.h"

namespace {

using nlohmann::json;
using tavio::testing::FakeIdentityService;
using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;
using namespace std::chrono_literals;
namespace sign_in = tavio::testing::sign_in;
using sign_in::marker_in;
using sign_in::open_link;

constexpr const char* kClient = "blackbox-client";

HeadlessOptions options_for(const std::filesystem::path& home, const FakeIdentityService& identity) {
  return sign_in::options_for(home, identity.domain(), kClient);
}

// The browser's part: the authorize address redirects to the configured post-sign-in page,
// which hands the browser on to the application's link with the same query.
std::string follow_authorize(const std::string& domain, const std::string& auth_url) {
  httplib::Client browser(domain);
  auto reply = browser.Get(auth_url.substr(domain.size()));
  EXPECT_TRUE(reply) << auth_url;
  if (!reply) return {};
  EXPECT_EQ(reply->status, 302);
  const std::string location = reply->get_header_value("Location");
  EXPECT_TRUE(location.starts_with(std::string(sign_in::kPostSignInPage) + "?")) << location;
  return sign_in::callback_link_from(location);
}

// The refresh token goes to the secret service of the test session's bus.
class Auth0SignInBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tavio::testing::session_bus_address()) GTEST_SKIP() << tavio::testing::kNoSessionBus;
    sign_in::associate_browser(home);
  }
  // Starts a login in `tavio` and plays the browser: the callback link.
  std::string start_login(HeadlessDriver& tavio) {
    const json login = tavio.call("plugin:auth0|auth_login", {{"request", json::object()}});
    EXPECT_TRUE(login.contains("ok")) << login.dump();
    if (!login.contains("ok")) return {};
    return follow_authorize(identity.domain(), login["ok"]["authUrl"]);
  }

  FakeIdentityService identity{kClient};
  tavio::testing::TempDir dir;
  const std::filesystem::path home = dir.path() / "home";
};

TEST_F(Auth0SignInBlackBox, LoginThroughTheCallbackLinkThenLogoutOnExit) {
  HeadlessDriver tavio(options_for(home, identity));

  EXPECT_EQ(tavio.call("plugin:auth0|auth_session")["ok"],
            json::parse(R"({"isAuthenticated":false,"expiresAt":null,"hasRefreshToken":false,"accessToken":null})"));
  const std::string callback = start_login(tavio);
  ASSERT_TRUE(callback.starts_with("taviovelmar://auth/callback?code=")) << callback;
  const std::string code = sign_in::query_value(callback, "code");
  ASSERT_FALSE(code.empty());

  open_link(tavio, callback);
  const json success = tavio.wait_event("auth:login-success");
  ASSERT_TRUE(success.is_object()) << tavio.stderr_text();
  EXPECT_EQ(success["isAuthenticated"], true);
  EXPECT_EQ(success["hasRefreshToken"], true);
  const std::string access = success["accessToken"];

  const json session = tavio.call("plugin:auth0|auth_session");
  EXPECT_EQ(session["ok"]["accessToken"], access) << session.dump();
  EXPECT_EQ(session["ok"]["hasRefreshToken"], true);
  const json token = tavio.call("plugin:auth0|auth_get_access_token", {{"request", json::object()}});
  EXPECT_EQ(token["ok"]["accessToken"], access) << token.dump();
  EXPECT_EQ(identity.token_requests().size(), 1u);

  // The same link again is a replay.
  open_link(tavio, callback);
  const json replay = tavio.wait_event("auth:error");
  EXPECT_EQ(replay.value("code", ""), "callback_replay") << replay.dump();

  EXPECT_EQ(tavio.call("plugin:auth0|auth_set_logout_on_exit", {{"enabled", true}})["ok"], nullptr);
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  ASSERT_EQ(identity.revoke_requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(marker_in(home)));
  EXPECT_NE(exit.stderr_text.find("[auth0:exit] Logout-on-exit completed successfully"), std::string::npos);
  EXPECT_NE(exit.stderr_text.find("event=auth.logout_on_exit payload={\"status\":\"success\",\"reason\":null}"),
            std::string::npos);
  EXPECT_NE(exit.stderr_text.find("[deep_link_router] Routing Auth0 callback"), std::string::npos);
  // The code never reaches a log.
  EXPECT_EQ(exit.stderr_text.find(code), std::string::npos);

  // Signed out for the next run too: the token is gone from the secret service.
  HeadlessDriver next(options_for(home, identity));
  EXPECT_EQ(next.call("plugin:auth0|auth_session")["ok"]["hasRefreshToken"], false);
  EXPECT_EQ(next.finish().exit_code, 0);
}

TEST_F(Auth0SignInBlackBox, ALogoutCutShortByAKillIsFinishedOnTheNextRun) {
  {
    HeadlessDriver tavio(options_for(home, identity));
    open_link(tavio, start_login(tavio));
    ASSERT_TRUE(tavio.wait_event("auth:login-success").is_object()) << tavio.stderr_text();
    EXPECT_EQ(tavio.call("plugin:auth0|auth_set_logout_on_exit", {{"enabled", true}})["ok"], nullptr);
    identity.delay_revocations(5s);
    // The user closes the window; the revocation is still outstanding when the program is killed.
    tavio.send_raw(R"({"id":"close","cmd":"plugin:window|close","args":{}})");
    // The request is recorded when it arrives, before its delayed answer: wait generously for it
    // (a busy machine starts the logout late), then check the marker while the answer is held.
    for (int i = 0; i < 3000 && identity.revoke_requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(identity.revoke_requests().size(), 1u) << tavio.stderr_text();
    EXPECT_TRUE(std::filesystem::exists(marker_in(home)));
  }  // killed here

  HeadlessDriver next(options_for(home, identity));
  const json session = next.call("plugin:auth0|auth_session");
  EXPECT_EQ(session["ok"],
            json::parse(R"({"isAuthenticated":false,"expiresAt":null,"hasRefreshToken":false,"accessToken":null})"));
  EXPECT_FALSE(std::filesystem::exists(marker_in(home)));
  auto exit = next.finish();
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_NE(exit.stderr_text.find("[auth_session] Cleared tokens from interrupted logout"), std::string::npos)
      << exit.stderr_text;
  EXPECT_NE(exit.stderr_text.find("event=auth.crash_recovery"), std::string::npos);
  EXPECT_EQ(identity.token_requests().size(), 1u);  // nothing was refreshed
}

TEST(Auth0SignInAtStart, ACallbackLinkAtStartFindsNoAttempt) {
  FakeIdentityService identity(kClient);
  tavio::testing::TempDir dir;
  auto options = options_for(dir.path() / "home", identity);
  options.args = {"taviovelmar://auth/callback?code=cold-start-code&state=s1"};
  options.env.emplace_back("TAVIO_PLATFORM", "sim");
  HeadlessDriver tavio(std::move(options));
  const json error = tavio.wait_event("auth:error");
  EXPECT_EQ(error, json::parse(R"({"code":"no_login_attempt","description":null,"correlation_id":"s1","attempt_id":null})"))
      << tavio.stderr_text();
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(exit.stderr_text.find("cold-start-code"), std::string::npos);
  EXPECT_TRUE(identity.server().requests().empty());
}

}  // namespace
