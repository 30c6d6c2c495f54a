// Signing in and out in the real program, against the fake identity service on 127.0.0.1 and
// the private secret service of the test session: the test plays the browser (follows the
// authorize redirect) and the desktop (hands the callback link to the running program), then
// checks the session, a replayed link, logout on exit, and a logout cut short by a kill.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "testing/headless_driver.h"
#include "testing/identity/fake_identity_service.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"

namespace {

using nlohmann::json;
using tavio::testing::FakeIdentityService;
using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;
using namespace std::chrono_literals;

constexpr const char* kClient = "blackbox-client";

// Private desktop folders in `home` whose http(s) handler accepts every link.
void associate_browser(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / ".local/share/applications");
  std::ofstream(home / ".local/share/applications/firefox-test.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test\nExec=/bin/true %u\n"
         "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
  std::filesystem::create_directories(home / ".config");
  std::ofstream(home / ".config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=firefox-test.desktop\n"
         "x-scheme-handler/http=firefox-test.desktop\n";
}

// The options of a program that keeps its folders in `home` and signs in at `identity`.
HeadlessOptions options_for(const std::filesystem::path& home, const FakeIdentityService& identity) {
  HeadlessOptions options;
  options.env = {{"HOME", home.string()},
                 {"XDG_DATA_HOME", (home / ".local/share").string()},
                 {"XDG_CONFIG_HOME", (home / ".config").string()},
                 {"XDG_CACHE_HOME", (home / ".cache").string()},
                 {"XDG_STATE_HOME", (home / ".local/state").string()},
                 {"XDG_CURRENT_DESKTOP", ""},
                 {"TAVIO_AUTH0_DOMAIN", identity.domain()},
                 {"TAVIO_AUTH0_CLIENT_ID", kClient}};
  return options;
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
  EXPECT_TRUE(location.starts_with("https://web.velmar-app.example/auth/post-sign-in?")) << location;
  return "taviovelmar://auth/callback" + location.substr(location.find('?'));
}

// The desktop's part: a link opened while the program runs reaches it as a new-URL event.
void open_link(HeadlessDriver& tavio, const std::string& url) {
  const json sent = tavio.call("plugin:event|emit", {{"event", "deep-link://new-url"}, {"payload", json::array({url})}});
  ASSERT_TRUE(sent.contains("ok")) << sent.dump();
}

std::filesystem::path marker_in(const std::filesystem::path& home) {
  return home / ".config/com.Tavio.dev/.logout_pending";  // the roaming application data
}

// The refresh token goes to the secret service of the test session's bus.
class Auth0SignInBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tavio::testing::session_bus_address()) GTEST_SKIP() << tavio::testing::kNoSessionBus;
    associate_browser(home);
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
  const std::string code = callback.substr(callback.find("code=") + 5, callback.find('&') - callback.find("code=") - 5);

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
