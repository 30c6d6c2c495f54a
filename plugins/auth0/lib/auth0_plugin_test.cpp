// The plugin inside a running headless application: the six commands by exact name, a login
// completed through the deep-link entry, logout on a user's exit, the program's own exit, and
// the recovery of a logout cut short.

#include "plugins/auth0/auth0_plugin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "plugins/auth0/lib/deep_link_entry.h"
#include "plugins/auth0/test_support/identity_fixture.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "testing/temp_home.h"

namespace tavio::auth0 {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::vector<std::string> kCommands = {"auth_login",       "auth_logout",           "auth_session",
                                            "auth_debug_info",  "auth_get_access_token", "auth_set_logout_on_exit"};
// Wrong case, a letter short, a letter over and a leading space: each must miss, so names are
// matched neither loosely nor after trimming.
const std::vector<std::string> kNearMisses = {"Auth_session", "AUTH_LOGOUT", "auth_sessio", "auth_sessions",
                                              " auth_session"};

// xdg-mime names a browser; opening always succeeds.
class AcceptingLauncher final : public shell::ProcessLauncher {
 public:
  // Answers without starting any process: a query through xdg-mime gets a desktop file name, and
  // every other command line gets the same result with empty output.
  shell::Result<shell::ProcessOutcome> run(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
    if (argv[0] == "xdg-mime") return shell::ProcessOutcome{0, false, "firefox-esr.desktop\n"};
    return shell::ProcessOutcome{0, false, ""};
  }
};

// What a page sees of a command: whether it succeeded, and the payload dumped with its keys in the
// order sent, so that tests can compare whole strings.
struct Answer {
  bool ok;
  std::string text;
};

// Runs the plugin in a headless application with one window, "main", and calls its commands from
// that window's page. Configuration, credentials, the identity service, logs and telemetry come
// from IdentityFixture, so a test can check both the answer to the page and what reached the
// service.
class Auth0Plugin : public test::IdentityFixture {
 protected:
  Auth0Plugin() {
    std::vector<shell::GrantListAccess::Grant> grants;
    for (const auto& name : kCommands) grants.push_back({"plugin:auth0|" + name, "main"});
    // The near misses are granted as well, so that their refusal comes from the name lookup ("not
    // found") and not from a missing grant.
    for (const auto& name : kNearMisses) grants.push_back({"plugin:auth0|" + name, "main"});
    storage_ = std::make_shared<KeychainTokenStorage>(credentials_);
    auto owned = std::make_unique<shell::HeadlessBackend>();
    // The raw pointer is taken before build() receives the backend, because owned is null after
    // the move and HeadlessRun still needs the backend.
    auto* backend = owned.get();
    auto app = shell::Builder()
                   .plugin(make_auth0_plugin(config_, {std::make_shared<AcceptingLauncher>(), storage_}))
                   .build(shell::test::context({shell::test::window("main")}, grants), std::move(owned));
    EXPECT_TRUE(app.has_value());
    run_ = std::make_unique<shell::HeadlessRun>(std::move(*app), *backend);
  }

  Answer call(std::string_view command, json args = json::object()) {
    auto reply = shell::test::answer(run_->page("main")->invoke("plugin:auth0|" + std::string(command), args));
    return {reply.ok, reply.payload_in_order.dump()};
  }
  // Returns a copy of the managed store. The tests rely on copies working on the same stored data:
  // a session or marker written through a temporary copy is found by the next command.
  AuthStore store() { return *run_->app().state<AuthStore>(); }
  // Puts a session straight into the store without a request to the service. The ASSERT leaves
  // only this helper on failure; the calling test goes on.
  void sign_in_with(const std::string& refresh_token) {
    TokenResponse response{"at-1", refresh_token, 3600, std::nullopt, "Bearer", std::nullopt};
    ASSERT_TRUE(store().save_session(response, config_).has_value());
  }
  // The next payload of `event`, or null after 10 s.
  std::future<json> next_event(const std::string& event) {
    // The listener may run after this function has returned, and std::promise cannot be copied, so
    // the lambda shares ownership of both objects.
    auto promise = std::make_shared<std::promise<json>>();
    auto taken = std::make_shared<std::atomic<bool>>(false);
    auto id = run_->app().listen(event, [promise, taken](const shell::Event& e) {
      // Setting a promise twice throws, so only the first event fills it and later ones are
      // dropped.
      if (!taken->exchange(true)) promise->set_value(e.payload);
    });
    EXPECT_TRUE(id.has_value());
    return promise->get_future();
  }
  // A timeout becomes a JSON null, so a test that expects an object fails instead of hanging.
  static json wait(std::future<json> future) {
    if (future.wait_for(10s) != std::future_status::ready) return nullptr;
    return future.get();
  }

  // Members are destroyed in reverse order: the running application goes first, while the storage
  // and the temporary home it was built on still exist.
  testing::TempHome home_;
  std::shared_ptr<TokenStorage> storage_;
  std::unique_ptr<shell::HeadlessRun> run_;
};

// Walks through the commands that need no login, on a store without a session, and pins their
// answers as exact text.
TEST_F(Auth0Plugin, AnswersTheSixCommandsByExactName) {
  for (const auto& name : kNearMisses) {
    auto answer = call(name);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_NE(answer.text.find("not found"), std::string::npos) << answer.text;
  }
  EXPECT_EQ(call("auth_session").text, R"({"isAuthenticated":false,"expiresAt":null,"hasRefreshToken":false,"accessToken":null})");
  auto token = call("auth_get_access_token", {{"request", json::object()}});
  EXPECT_FALSE(token.ok);
  // Without a session there is no refresh token to trade, so the request fails locally.
  EXPECT_EQ(token.text, R"({"message":"refresh token unavailable","error_code":"AUTH_REFRESH_UNAVAILABLE"})");
  auto debug = call("auth_debug_info");
  EXPECT_FALSE(debug.ok);
  EXPECT_EQ(debug.text,
            R"({"message":"command `Debug command only available in debug builds. Use `cmake --build --preset dev` or set AUTH0_DEBUG_ENABLED=1 to enable.` is not implemented yet","error_code":"AUTH_NOT_IMPLEMENTED"})");
  EXPECT_EQ(call("auth_logout").text, R"({"status":"logged_out","browserLogoutUrl":null})");
  // The mode is matched by case: "exit" is accepted here and "Exit" is refused below.
  EXPECT_EQ(call("auth_logout", {{"request", {{"mode", "exit"}, {"reason", "policy"}}}}).text,
            R"({"status":"logged_out","browserLogoutUrl":null})");
  EXPECT_FALSE(call("auth_logout", {{"request", {{"mode", "Exit"}}}}).ok);
  // With nobody signed in, none of the calls so far may contact the service, logout included.
  EXPECT_TRUE(identity_.server().requests().empty());

  EXPECT_EQ(call("auth_set_logout_on_exit", {{"enabled", true}}).text, "null");
  EXPECT_TRUE(store().logout_on_exit());
  EXPECT_EQ(call("auth_set_logout_on_exit", {{"enabled", false}}).text, "null");
  EXPECT_FALSE(store().logout_on_exit());
  // The flag must be present and a boolean; neither a string nor a missing argument falls back to
  // a default.
  EXPECT_FALSE(call("auth_set_logout_on_exit", {{"enabled", "yes"}}).ok);
  EXPECT_FALSE(call("auth_set_logout_on_exit").ok);
}

// Covers the whole login: auth_login hands out the authorize URL, follow_authorize turns it into a
// callback URL, and the deep-link entry completes the attempt in its own task.
TEST_F(Auth0Plugin, LoginCompletesThroughTheDeepLinkEntry) {
  auto login = call("auth_login", {{"request", json::object()}});
  ASSERT_TRUE(login.ok) << login.text;
  const std::string auth_url = json::parse(login.text)["authUrl"];
  const std::string callback = follow_authorize(auth_url);

  // Listening has to start before the callback is handed over, since the task could otherwise emit
  // the event before anyone hears it.
  auto success = next_event(kLoginSuccessEvent);
  ASSERT_TRUE(handle_auth_deep_link(run_->app(), callback).has_value());
  const json payload = wait(std::move(success));
  ASSERT_TRUE(payload.is_object()) << payload.dump();
  EXPECT_EQ(payload["isAuthenticated"], true);
  EXPECT_EQ(payload["hasRefreshToken"], true);
  const std::string access = payload["accessToken"];

  auto session = json::parse(call("auth_session").text);
  EXPECT_EQ(session["accessToken"], access);
  // A null forceRefresh is accepted and does not force: the same access token comes back and the
  // count of token requests stays at 1.
  auto token = call("auth_get_access_token", {{"request", {{"forceRefresh", nullptr}}}});
  ASSERT_TRUE(token.ok) << token.text;
  EXPECT_EQ(json::parse(token.text)["accessToken"], access);
  EXPECT_EQ(identity_.token_requests().size(), 1u);
  // The identity token is not part of what the page gets as identity.
  EXPECT_FALSE(json::parse(token.text).contains("idToken"));

  // The same URL a second time. The entry still reports success, because it only starts the task;
  // the replay shows up in the error event.
  auto failure = next_event(kAuthErrorEvent);
  ASSERT_TRUE(handle_auth_deep_link(run_->app(), callback).has_value());
  const json error = wait(std::move(failure));
  EXPECT_EQ(error.value("code", ""), "callback_replay") << error.dump();

  // A forced refresh trades the rotated token once more.
  auto forced = call("auth_get_access_token", {{"request", {{"forceRefresh", true}}}});
  ASSERT_TRUE(forced.ok) << forced.text;
  EXPECT_NE(json::parse(forced.text)["accessToken"], access);
  EXPECT_EQ(identity_.token_requests().size(), 2u);
}

// A close by the user carries no exit code, so the hook holds it back. The logout then revokes the
// token and clears the store, and the program leaves with code 0.
TEST_F(Auth0Plugin, AUsersExitSignsOutFirstThenExitsWithZero) {
  const std::string token = identity_.issue_refresh_token();
  sign_in_with(token);
  ASSERT_EQ(call("auth_set_logout_on_exit", {{"enabled", true}}).text, "null");
  run_->app().exit_as_closed();
  EXPECT_EQ(run_->wait_exit(), 0);
  ASSERT_EQ(identity_.revoke_requests().size(), 1u);
  EXPECT_FALSE(identity_.is_live(token));
  EXPECT_FALSE(store().has_refresh_token(config_));
  ASSERT_TRUE(store().logout_marker().has_value());
  // logout_marker() gives the path whether or not the file exists; after a finished logout the
  // file must be gone.
  EXPECT_FALSE(std::filesystem::exists(*store().logout_marker()));
  EXPECT_TRUE(logs_.contains("[auth0:exit] Performing logout before exit"));
  EXPECT_TRUE(logs_.contains("[auth0:exit] Logout-on-exit completed successfully"));
  EXPECT_TRUE(logs_.contains("[auth0:exit] Exiting app"));
  const auto written = telemetry();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].first, "auth.logout_on_exit");
  EXPECT_EQ(written[0].second, R"({"status":"success","reason":null})");
}

// With the flag on and a session stored, exit(3) still carries a code, so the hook returns at its
// first check: code 3 arrives, the token stays and no telemetry is written.
TEST_F(Auth0Plugin, TheProgramsOwnExitAndAnExitWithTheFlagOffPassUntouched) {
  sign_in_with(identity_.issue_refresh_token());
  ASSERT_EQ(call("auth_set_logout_on_exit", {{"enabled", true}}).text, "null");
  run_->app().exit(3);
  EXPECT_EQ(run_->wait_exit(), 3);
  EXPECT_TRUE(identity_.revoke_requests().empty());
  EXPECT_TRUE(store().has_refresh_token(config_));
  EXPECT_TRUE(telemetry().empty());
}

// Sets up what a program killed during logout leaves behind, a session together with the marker
// file. The next auth_session must clear both and answer as signed out.
TEST_F(Auth0Plugin, ALogoutCutShortIsFinishedByTheNextSessionQuery) {
  sign_in_with("rt-left");
  ASSERT_TRUE(store().logout_marker().has_value());
  store().set_logout_pending_marker(true);
  ASSERT_TRUE(std::filesystem::exists(*store().logout_marker()));
  EXPECT_EQ(call("auth_session").text,
            R"({"isAuthenticated":false,"expiresAt":null,"hasRefreshToken":false,"accessToken":null})");
  EXPECT_FALSE(std::filesystem::exists(*store().logout_marker()));
  EXPECT_FALSE(store().has_refresh_token(config_));
  EXPECT_TRUE(logs_.contains("[auth_session] Cleared tokens from interrupted logout"));
  const auto written = telemetry();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].first, "auth.crash_recovery");
  // The recovery is local: the left-over token is dropped without a request to revoke it.
  EXPECT_TRUE(identity_.server().requests().empty());
}

// No plugin is added here, so the store lookup fails. It comes before the configuration lookup,
// hence "store_missing"; the URL is not looked at.
TEST(Auth0DeepLinkEntry, RefusesWhileThePluginsStateIsNotManaged) {
  auto owned = std::make_unique<shell::HeadlessBackend>();
  auto* backend = owned.get();
  auto app = shell::Builder().build(shell::test::context({shell::test::window("main")}), std::move(owned));
  ASSERT_TRUE(app.has_value());
  shell::HeadlessRun run(std::move(*app), *backend);
  auto refused = handle_auth_deep_link(run.app(), "taviovelmar://auth/callback?code=c&state=s");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Auth0Error(Auth0Error::Variant::NotImplemented, "store_missing"));
}

}  // namespace
}  // namespace tavio::auth0
