// Logout against the fake identity service and against a revocation endpoint that refuses.

#include "plugins/auth0/core/logout.h"

#include <gtest/gtest.h>

#include "plugins/auth0/error/auth0_error_printer.h"
#include "plugins/auth0/test_support/identity_fixture.h"

namespace tavio::auth0 {
namespace {

using testing::ScriptedResponse;

// Runs the real logout coroutine against the fixture's store and configuration, which the tests
// change to point at other servers.
class Logout : public test::IdentityFixture {
 protected:
  // Fills the cached session and the stored refresh token in one step, so a logout has both to
  // clear.
  void sign_in(const std::string& refresh_token) {
    TokenResponse response{"at-1", refresh_token, 3600, std::nullopt, "Bearer", "id-1"};
    ASSERT_TRUE(store_.save_session(response, config_).has_value());
  }
  // The default request leaves clear_browser_session unset, which counts as false, so no browser
  // address is built.
  std::expected<LogoutResponse, Auth0Error> logout(LogoutRequest request = {}) {
    return runtime_.block_on(logout_and_revoke(store_, config_, std::move(request)));
  }
};

TEST_F(Logout, RevokesTheStoredTokenAsJsonAndForgetsTheSession) {
  const std::string token = identity_.issue_refresh_token();
  sign_in(token);
  auto out = logout();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(to_json(*out).dump(), R"({"status":"logged_out","browserLogoutUrl":null})");
  const auto revokes = identity_.revoke_requests();
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].body, R"({"client_id":"client-1","token":")" + token + "\"}");
  EXPECT_EQ(revokes[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(revokes[0].header("Authorization").has_value());
  // The fake service has dropped the token too, so the request had an effect beyond being well
  // formed.
  EXPECT_FALSE(identity_.is_live(token));
  EXPECT_FALSE(store_.current_session().has_value());
  EXPECT_FALSE(store_.has_refresh_token(config_));

  // Signed out already: no request, still "logged_out".
  auto again = logout();
  ASSERT_TRUE(again.has_value());
  // The count stays at one from the first logout: with no stored token the revocation step is
  // skipped.
  EXPECT_EQ(identity_.revoke_requests().size(), 1u);
}

TEST_F(Logout, AFailedRevocationStillSignsOut) {
  testing::LocalHttpServer refusing;
  // The status and body of this reply reappear in the warning checked below, which ties the log
  // line to this refusal.
  refusing.on("POST", "/oauth/revoke", ScriptedResponse::text("revocation disabled", 400));
  config_.domain = refusing.base_url();
  sign_in("rt-1");
  auto out = logout();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_TRUE(logs_.contains("Failed to revoke refresh token: token request failed: 400: revocation disabled"));
  EXPECT_FALSE(store_.current_session().has_value());
  EXPECT_FALSE(store_.has_refresh_token(config_));

  // Nobody listening: the client's text, and signed out all the same.
  config_.domain = "http://127.0.0.1:1";
  // Signs in again, since the first logout cleared everything, and does so after the domain change
  // so that saving and logging out use the same configuration.
  sign_in("rt-2");
  // Drops the first refusal's warning, so the next check can see this logout's lines alone.
  logs_.clear();
  ASSERT_TRUE(logout().has_value());
  EXPECT_TRUE(logs_.contains("Failed to revoke refresh token: http error: "));
  EXPECT_FALSE(store_.has_refresh_token(config_));
}

TEST_F(Logout, BrowserLogoutAddressOnlyWhenAsked) {
  // No test user signs in here, so the rows run without a revocation and differ in the address
  // alone. An absent url means that none may be returned. The second row shows that a return
  // address without the flag is ignored, and the last that mode and reason leave no trace in the
  // address.
  struct Case {
    LogoutRequest request;
    std::optional<std::string> url;
  } cases[] = {
      {{}, std::nullopt},
      {{std::nullopt, std::nullopt, false, "https://app.example.test/"}, std::nullopt},
      {{std::nullopt, std::nullopt, true, std::nullopt}, identity_.domain() + "/v2/logout?client_id=client-1"},
      {{LogoutMode::exit, LogoutReason::policy, true, "https://app.example.test/bye"},
       identity_.domain() + "/v2/logout?client_id=client-1&returnTo=https%3A%2F%2Fapp.example.test%2Fbye"},
  };
  for (const auto& c : cases) {
    auto out = logout(c.request);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->browser_logout_url, c.url);
  }
}

}  // namespace
}  // namespace tavio::auth0
