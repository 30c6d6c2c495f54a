// Signing in, refreshing and signing out in the real program against a real third-party OpenID
// Connect provider (oidc-provider on 127.0.0.1, with refresh-token rotation and reuse
// detection): the test plays the browser through the provider's own login and consent pages
// (cookies kept) and hands the callback link to the running program.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/headless_driver.h"
#include "testing/identity/identity_browser.h"
#include "testing/identity/oidc_provider.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "tests/sign_in_test_support.h"

namespace {

using nlohmann::json;
using tavio::testing::HeadlessDriver;
using tavio::testing::IdentityBrowser;
using tavio::testing::OidcProvider;
namespace sign_in = tavio::testing::sign_in;

constexpr const char* kAuth0SigninOidcDbusTestClient = "tavio-oidc-client";
constexpr const char* kSignedOut =
    R"({"isAuthenticated":false,"expiresAt":null,"hasRefreshToken":false,"accessToken":null})";

// The provider's answer to a user-information request with `access_token`: the status, and the
// account ("sub") when it answered.
std::pair<int, std::string> user_info(const std::string& issuer, const std::string& access_token) {
  httplib::Client client(issuer);
  auto reply = client.Get("/me", {{"Authorization", "Bearer " + access_token}});
  if (!reply) return {-1, httplib::to_string(reply.error())};
  if (reply->status != 200) return {reply->status, {}};
  return {200, json::parse(reply->body).value("sub", "")};
}

class Auth0SignInOidcProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tavio::testing::session_bus_address()) GTEST_SKIP() << tavio::testing::kNoSessionBus;
    sign_in::associate_browser(home);
    auto started = OidcProvider::start(kAuth0SigninOidcDbusTestClient, sign_in::kPostSignInPage);
    ASSERT_TRUE(started.has_value()) << started.error();
    provider = std::move(*started);
  }

  std::unique_ptr<OidcProvider> provider;
  tavio::testing::TempDir dir;
  const std::filesystem::path home = dir.path() / "home";
};

TEST_F(Auth0SignInOidcProvider, PkceLoginThenRefreshWithRotationThenLogoutRevokes) {
  const std::string issuer = provider->issuer();
  HeadlessDriver tavio(sign_in::options_for(home, issuer, kAuth0SigninOidcDbusTestClient));

  // The provider grants offline access (a refresh token) only after an explicit consent.
  const json login = tavio.call("plugin:auth0|auth_login", {{"request", {{"prompt", "consent"}}}});
  ASSERT_TRUE(login.contains("ok")) << login.dump();
  const std::string auth_url = login["ok"]["authUrl"];
  EXPECT_EQ(sign_in::query_value(auth_url, "code_challenge_method"), "S256");

  IdentityBrowser browser(issuer);
  auto landing = browser.sign_in(auth_url, "clinician-7", "any password");
  ASSERT_TRUE(landing.has_value()) << landing.error() << "\n" << provider->stderr_text();
  ASSERT_TRUE(landing->starts_with(std::string(sign_in::kPostSignInPage) + "?")) << *landing;
  const std::string callback = sign_in::callback_link_from(*landing);
  const std::string code = sign_in::query_value(callback, "code");
  ASSERT_FALSE(code.empty()) << callback;

  sign_in::open_link(tavio, callback);
  const json success = tavio.wait_event("auth:login-success");
  ASSERT_TRUE(success.is_object()) << tavio.stderr_text() << "\n" << provider->stderr_text();
  EXPECT_EQ(success["hasRefreshToken"], true) << success.dump();
  const std::string access = success.value("accessToken", "");
  // A token the provider itself issued for the account that signed in in the browser.
  EXPECT_EQ(user_info(issuer, access), std::make_pair(200, std::string("clinician-7")));
  EXPECT_EQ(tavio.call("plugin:auth0|auth_session")["ok"]["accessToken"], access);

  // Each refresh spends the refresh token and the provider hands out a new one; a spent one
  // would be refused (and would end the grant), so a second refresh succeeds only when the
  // program kept the rotated token.
  const json refresh = {{"request", {{"forceRefresh", true}}}};
  const json first = tavio.call("plugin:auth0|auth_get_access_token", refresh);
  ASSERT_TRUE(first.contains("ok")) << first.dump() << "\n" << provider->stderr_text();
  const json second = tavio.call("plugin:auth0|auth_get_access_token", refresh);
  ASSERT_TRUE(second.contains("ok")) << second.dump() << "\n" << provider->stderr_text();
  const std::string latest = second["ok"]["accessToken"];
  EXPECT_NE(first["ok"]["accessToken"], access);
  EXPECT_NE(latest, first["ok"]["accessToken"]);
  EXPECT_EQ(user_info(issuer, latest).first, 200);

  // Logout revokes the refresh token; the provider then ends the whole grant, so even the
  // access token still in hand is refused.
  const json logout = tavio.call("plugin:auth0|auth_logout", {{"request", json::object()}});
  ASSERT_TRUE(logout.contains("ok")) << logout.dump();
  EXPECT_EQ(user_info(issuer, latest).first, 401);
  EXPECT_EQ(tavio.call("plugin:auth0|auth_session")["ok"], json::parse(kSignedOut));

  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(exit.stderr_text.find("Failed to revoke"), std::string::npos) << exit.stderr_text;
  EXPECT_EQ(exit.stderr_text.find(code), std::string::npos);

  HeadlessDriver next(sign_in::options_for(home, issuer, kAuth0SigninOidcDbusTestClient));
  EXPECT_EQ(next.call("plugin:auth0|auth_session")["ok"], json::parse(kSignedOut));
  EXPECT_EQ(next.finish().exit_code, 0);
}

}  // namespace
