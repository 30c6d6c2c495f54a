// The callback against the fake identity service: the test plays the browser (follows the
// authorize redirect), hands the URL over, and checks what the store, the service and the
// telemetry saw; then every way a callback is refused.

#include "plugins/auth0/core/callback.h"

#include <gtest/gtest.h>

#include "plugins/auth0/core/logout.h"
#include "plugins/auth0/deeplink/callback_url.h"
#include "plugins/auth0/error/auth0_error_printer.h"
#include "plugins/auth0/lib/deep_link_entry.h"
#include "plugins/auth0/test_support/identity_fixture.h"

namespace tavio::auth0 {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedResponse;
using V = Auth0Error::Variant;

TEST(ParseCallbackUrl, AcceptsTheCallbackFormsAndReadsTheQueryAsAForm) {
  struct Case {
    std::string url;
    std::string code;
    std::string state;
  } cases[] = {
      {"taviovelmar://auth/callback?code=c1&state=s1", "c1", "s1"},
      {"taviovelmar://AuTh/callback?code=c1&state=s1", "c1", "s1"},
      {"taviovelmarstaging://auth/callback?state=s1&code=c1", "c1", "s1"},
      {"TavioVelmar://auth/callback?code=c1&state=s1", "c1", "s1"},
      {"taviovelmar:///auth/callback?code=c1&state=s1", "c1", "s1"},
      {"taviovelmar://elsewhere/auth/callback?code=c1&state=s1", "c1", "s1"},
      {"taviovelmar://auth/callback?code=first&code=last&state=s1&foo=bar", "last", "s1"},
      {"taviovelmar://auth/callback?code=a%2Bb+c%zz&state=%C3%A9", "a+b c%zz", "\xC3\xA9"},
      {"taviovelmar://auth/callback?code=&state=", "", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_callback_url(c.url);
    ASSERT_TRUE(parsed.has_value()) << c.url << ": " << parsed.error().error.message();
    EXPECT_EQ(parsed->code, c.code) << c.url;
    EXPECT_EQ(parsed->state, c.state) << c.url;
  }
}

TEST(ParseCallbackUrl, RefusalsSayWhyAndKeepTheStateTheyHad) {
  struct Case {
    std::string url;
    std::string message;
    std::string reason;
    std::optional<std::string> state;
  } cases[] = {
      {"taviovelmar://auth/auth/callback?code=c&state=s", "invalid callback url: unexpected path /auth/callback",
       "invalid_path", std::nullopt},
      {"taviovelmar://auth/callback/?code=c&state=s", "invalid callback url: unexpected path /callback/",
       "invalid_path", std::nullopt},
      {"taviovelmar://other/callback?code=c&state=s", "invalid callback url: unexpected path /callback",
       "invalid_path", std::nullopt},
      {"taviovelmarx://auth/callback?code=c&state=s", "invalid callback url: unsupported scheme taviovelmarx",
       "invalid_scheme", std::nullopt},
      {"https://auth/callback?code=c&state=s", "invalid callback url: unsupported scheme https", "invalid_scheme",
       std::nullopt},
      {"taviovelmar://auth/callback?error=access_denied&code=c&state=s", "auth0 returned error: access_denied:",
       "auth0_error", "s"},
      {"taviovelmar://auth/callback?error=login_required&error_description=User+cancelled",
       "auth0 returned error: login_required:User cancelled", "auth0_error", std::nullopt},
      {"taviovelmar://auth/callback?state=s", "missing callback parameter `code`", "missing_code", "s"},
      {"taviovelmar://auth/callback", "missing callback parameter `code`", "missing_code", std::nullopt},
      {"taviovelmar://auth/callback?code=c", "missing callback parameter `state`", "missing_state", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_callback_url(c.url);
    ASSERT_FALSE(parsed.has_value()) << c.url;
    EXPECT_EQ(parsed.error().error.message(), c.message) << c.url;
    EXPECT_EQ(parsed.error().reason, c.reason) << c.url;
    EXPECT_EQ(parsed.error().state, c.state) << c.url;
  }
  auto garbage = parse_callback_url("not a url at all");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().error.variant(), V::InvalidCallback);
  EXPECT_EQ(garbage.error().reason, "invalid_url");
}

class Callback : public test::IdentityFixture {
 protected:
  std::expected<AuthSessionResponse, CallbackError> handle(std::string url) {
    return runtime_.block_on(process_auth_callback(store_, config_, std::move(url)));
  }
  std::string callback_for(const std::string& state, const std::string& code = "code-x") {
    return "taviovelmar://auth/callback?code=" + code + "&state=" + state;
  }
};

TEST_F(Callback, CompletesTheLoginWithThePkceVerifierAndRefusesAReplay) {
  auto [url, attempt] = login_to_callback();
  ASSERT_TRUE(url.starts_with("taviovelmar://auth/callback?code=code-")) << url;
  const std::string code = url.substr(url.find("code=") + 5, url.find('&') - url.find("code=") - 5);

  auto done = handle(url);
  ASSERT_TRUE(done.has_value()) << done.error().error.message();
  EXPECT_TRUE(done->is_authenticated);
  EXPECT_TRUE(done->has_refresh_token);
  ASSERT_TRUE(done->access_token.has_value());
  auto session = store_.current_session();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->access_token, *done->access_token);
  EXPECT_TRUE(session->id_token.has_value());

  const auto requests = identity_.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"client_id":"client-1","code":")" + code + R"(","code_verifier":")" +
                                  attempt.pkce.code_verifier +
                                  R"(","grant_type":"authorization_code","redirect_uri":"taviovelmar://auth/callback"})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(store_.take_pending_attempt().has_value());

  // The stored refresh token is one the service will honour.
  auto stored = store_.load_refresh_token(config_);
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_TRUE(identity_.is_live(**stored));

  auto replay = handle(url);
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error().error, Auth0Error(V::CallbackReplay));
  EXPECT_EQ(replay.error().state, attempt.state);
  EXPECT_EQ(identity_.token_requests().size(), 1u);

  const auto written = telemetry();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].first, "auth.callback_received");
  EXPECT_TRUE(written[0].second.starts_with(R"({"attempt_id":")" + attempt.attempt_id + R"(","latency_ms":)"))
      << written[0].second;
  EXPECT_EQ(written[1].first, "auth.callback_rejected");
  EXPECT_EQ(written[1].second, R"({"attempt_id":null,"latency_ms":null,"status":"rejected","reason":"state_replayed"})");

  // Code, state and verifier stay out of the log; the URL is logged without its query.
  EXPECT_EQ(logs_.first_mention(code), std::nullopt);
  EXPECT_EQ(logs_.first_mention(attempt.state), std::nullopt);
  EXPECT_EQ(logs_.first_mention(attempt.pkce.code_verifier), std::nullopt);
  EXPECT_TRUE(logs_.contains("[auth0:deeplink] Session persisted successfully"));
}

TEST_F(Callback, TheLoggedLinkKeepsNeitherUserInformationNorQuery) {
  for (const std::string url : {"taviovelmar://u:PASSWORD@auth/callback?code=S2&state=s",
                                "taviovelmar://PASSWORD@auth/callback?code=S2",
                                "taviovelmar://auth/callback?code=S2#PASSWORD"}) {
    logs_.clear();
    (void)handle(url);
    EXPECT_EQ(logs_.first_mention("PASSWORD"), std::nullopt) << url;
    EXPECT_EQ(logs_.first_mention("S2"), std::nullopt) << url;
    EXPECT_TRUE(logs_.contains("Handling deep link callback")) << url;
  }
}

TEST_F(Callback, RefusalsBeforeTheExchangeAndWhatBecomesOfTheAttempt) {
  enum class Attempt { none, fresh, expired };
  enum class After { pending, gone };
  struct Case {
    const char* name;
    Attempt attempt;
    std::function<std::string(const LoginAttempt&)> url;
    Auth0Error error;
    const char* reason;
    bool with_attempt_id;
    After after;
  };
  const Case cases[] = {
      {"bad path", Attempt::fresh, [](auto& a) { return "taviovelmar://auth/auth/callback?code=c&state=" + a.state; },
       Auth0Error(V::InvalidCallback, "unexpected path /auth/callback"), "invalid_path", false, After::pending},
      {"provider error", Attempt::fresh,
       [](auto& a) { return "taviovelmar://auth/callback?error=access_denied&state=" + a.state; },
       Auth0Error(V::Provider, "access_denied:"), "auth0_error", false, After::pending},
      {"no code", Attempt::fresh, [](auto& a) { return "taviovelmar://auth/callback?state=" + a.state; },
       Auth0Error(V::MissingCallbackParam, "code"), "missing_code", false, After::pending},
      {"no attempt", Attempt::none, [](auto&) { return std::string("taviovelmar://auth/callback?code=c&state=s"); },
       Auth0Error(V::NoPendingAttempt), "no_pending_attempt", false, After::gone},
      // A forged or stray link must not cancel the login in progress.
      {"other state", Attempt::fresh, [](auto&) { return std::string("taviovelmar://auth/callback?code=c&state=forged"); },
       Auth0Error(V::StateMismatch), "state_mismatch", true, After::pending},
      {"state in other case", Attempt::fresh,
       [](auto& a) {
         std::string upper = a.state;
         for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         if (upper == a.state) upper += "X";
         return "taviovelmar://auth/callback?code=c&state=" + upper;
       },
       Auth0Error(V::StateMismatch), "state_mismatch", true, After::pending},
      {"expired", Attempt::expired, [](auto& a) { return "taviovelmar://auth/callback?code=c&state=" + a.state; },
       Auth0Error(V::AttemptExpired), "attempt_expired", true, After::gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    (void)store_.take_pending_attempt();
    LoginAttempt attempt;
    if (c.attempt != Attempt::none) {
      auto begun = begin_login(store_, config_, LoginRequest{});
      ASSERT_TRUE(begun.has_value());
      attempt = begun->attempt;
      if (c.attempt == Attempt::expired) {
        auto taken = store_.take_pending_attempt();
        taken->created_at -= 301s;
        attempt = *taken;
        store_.set_pending_attempt(*taken);
      }
    }
    auto result = handle(c.url(attempt));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error, c.error);
    EXPECT_EQ(result.error().attempt_id.has_value(), c.with_attempt_id);
    if (c.with_attempt_id) {
      EXPECT_EQ(result.error().attempt_id, attempt.attempt_id);
    }
    const auto written = telemetry();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].first, "auth.callback_rejected");
    EXPECT_NE(written[0].second.find(std::string(R"("reason":")") + c.reason + "\""), std::string::npos)
        << written[0].second;
    auto left = store_.take_pending_attempt();
    EXPECT_EQ(left.has_value(), c.after == After::pending);
    if (left) {
      EXPECT_EQ(left->attempt_id, attempt.attempt_id);
    }
  }
  EXPECT_TRUE(identity_.token_requests().empty());
  EXPECT_FALSE(store_.current_session().has_value());
}

TEST_F(Callback, AFailedExchangeConsumesTheAttemptAndItsState) {
  const std::string body = R"({"error":"invalid_grant","error_description":"Invalid authorization code"})";
  identity_.script_token_responses({ScriptedResponse::json(body, 400)});
  auto [url, attempt] = login_to_callback();
  auto failed = handle(url);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().error, Auth0Error(V::TokenRequest, "400: " + body));
  EXPECT_EQ(failed.error().error.message(), "token request failed: 400: " + body);
  EXPECT_EQ(failed.error().attempt_id, attempt.attempt_id);
  EXPECT_FALSE(store_.take_pending_attempt().has_value());
  EXPECT_FALSE(store_.has_refresh_token(config_));
  EXPECT_TRUE(logs_.contains("[auth0:deeplink] Token exchange failed"));
  // The same link again is a replay, not a second exchange.
  auto again = handle(url);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().error, Auth0Error(V::CallbackReplay));
  EXPECT_EQ(identity_.token_requests().size(), 1u);

  // No service at all: Http with the client's text.
  auto begun = begin_login(store_, config_, LoginRequest{});
  ASSERT_TRUE(begun.has_value());
  config_.domain = "http://127.0.0.1:1";
  auto unreachable = handle(callback_for(begun->attempt.state));
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().error.variant(), V::Http);
}

TEST_F(Callback, AnExchangeThatEndsAfterALogoutDoesNotSignBackIn) {
  identity_.script_token_responses({ScriptedResponse::json(
      R"({"access_token":"at-late","refresh_token":"rt-late","expires_in":3600,"token_type":"Bearer"})", 200)
                                        .with_delay(400ms)});
  auto [url, attempt] = login_to_callback();
  auto pending = runtime_.spawn(process_auth_callback(store_, config_, url));
  ASSERT_TRUE(identity_.server().wait_for_requests(2, 5s));  // authorize, then the exchange
  auto logged_out = runtime_.block_on(logout_and_revoke(store_, config_, LogoutRequest{}));
  ASSERT_TRUE(logged_out.has_value());
  auto late = runtime_.block_on(pending.join());
  ASSERT_TRUE(late.has_value());
  ASSERT_FALSE(late->has_value());
  EXPECT_EQ(late->error().error.variant(), V::NotAuthenticated);
  EXPECT_FALSE(store_.current_session().has_value());
  EXPECT_FALSE(store_.has_refresh_token(config_));
}

TEST(AuthErrorPayload, CorrelatesByAttemptThenByState) {
  struct Case {
    CallbackError failure;
    std::string json;
  } cases[] = {
      {{Auth0Error(V::StateMismatch), "a-1", "s-1"},
       R"({"code":"state_mismatch","description":null,"correlation_id":"a-1","attempt_id":"a-1"})"},
      {{Auth0Error(V::CallbackReplay), std::nullopt, "s-1"},
       R"({"code":"callback_replay","description":null,"correlation_id":"s-1","attempt_id":null})"},
      {{Auth0Error(V::InvalidCallback, "unexpected path /x"), std::nullopt, std::nullopt},
       R"({"code":"unknown_error","description":null,"correlation_id":null,"attempt_id":null})"},
      {{Auth0Error(V::Provider, "access_denied:User cancelled"), std::nullopt, "s-2"},
       R"({"code":"access_denied","description":"User cancelled","correlation_id":"s-2","attempt_id":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(auth_error_payload(c.failure).dump(), c.json);
}

}  // namespace
}  // namespace tavio::auth0
