// Decoding the sign-in command arguments and the exact JSON of their results.

#include "plugins/auth0/dto/auth_payloads.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace tavio::auth0 {
namespace {

using nlohmann::json;
using std::chrono::sys_days;
using namespace std::chrono_literals;

// Pins down the difference between empty, null and missing text: an empty string is a value, the
// other two leave the member unset.
TEST(LoginRequestDecoding, OptionalTextsNullsAndUnknownKeys) {
  // value() throws when the record was refused, so a decoding failure also fails the test.
  EXPECT_EQ(decode_login_request(json::object()).value(), LoginRequest{});
  auto full = decode_login_request(json::parse(
      R"({"audience":"","scope":"openid","prompt":"login","screenHint":"signup","connection":"c",
          "loginHint":"a@b","uiLocales":"de","extra":5})"));
  // ASSERT and not EXPECT, because the lines below dereference the result, which is undefined when
  // it holds an error.
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->audience, "");  // present and empty, not absent
  EXPECT_EQ(full->screen_hint, "signup");
  EXPECT_EQ(full->ui_locales, "de");
  // Snake case is an unknown key, so no hint; null counts as absent.
  auto snake = decode_login_request(json::parse(R"({"screen_hint":"signup","prompt":null})"));
  ASSERT_TRUE(snake);
  EXPECT_EQ(*snake, LoginRequest{});

  // A null member is accepted, but a null record is not.
  EXPECT_EQ(decode_login_request(json()).error(), "invalid type: null, expected struct LoginRequest");
  // The text quotes the refused value and its JSON type, but not the key it came from.
  EXPECT_EQ(decode_login_request(json::parse(R"({"scope":5})")).error(),
            "invalid type: integer `5`, expected a string");
}

// Also guards the link between name tables and enums: "fallback" sits at index 2 and must come
// back as LogoutReason::fallback, so a table out of step with its enum fails here.
TEST(LogoutRequestDecoding, EnumsAreExactLowerCase) {
  // Null and an empty object give the same request by different routes: null takes the early
  // return, the object goes through the field table.
  EXPECT_EQ(decode_logout_request(json()).value(), LogoutRequest{});
  EXPECT_EQ(decode_logout_request(json::object()).value(), LogoutRequest{});
  auto full = decode_logout_request(
      json::parse(R"({"mode":"exit","reason":"fallback","clearBrowserSession":true,"returnTo":"https://x.test/"})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->mode, LogoutMode::exit);
  EXPECT_EQ(full->reason, LogoutReason::fallback);
  EXPECT_EQ(full->clear_browser_session, true);
  EXPECT_EQ(full->return_to, "https://x.test/");

  struct Refused {
    const char* body;
    const char* error;
  };
  // Mode has two names and reason three, so the rows cover both wordings of the expected list. The
  // row with mode 1 fails on its type before names are compared, yet lists the same names.
  const Refused refused[] = {
      {R"({"mode":"USER"})", "unknown variant `USER`, expected `user` or `exit`"},
      {R"({"mode":"User"})", "unknown variant `User`, expected `user` or `exit`"},
      {R"({"reason":"Manual"})", "unknown variant `Manual`, expected one of `manual`, `policy`, `fallback`"},
      {R"({"mode":1})", "invalid type: integer `1`, expected `user` or `exit`"},
      {R"({"clearBrowserSession":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"clearBrowserSession":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"returnTo":false})", "invalid type: boolean `false`, expected a string"},
  };
  for (const auto& r : refused) {
    auto decoded = decode_logout_request(json::parse(r.body));
    // error() may be called only on a refused result, so this ends the test at the first body that
    // decodes.
    ASSERT_FALSE(decoded) << r.body;
    EXPECT_EQ(decoded.error(), r.error) << r.body;
  }
}

// A null "forceRefresh" leaves the member unset, which is not the same as false, whereas a null
// enabled flag is an error.
TEST(AccessTokenAndEnabledDecoding, NullForceRefreshIsFalseAndEnabledIsRequired) {
  EXPECT_EQ(decode_access_token_request(json::parse(R"({"forceRefresh":null})")).value(), AccessTokenRequest{});
  EXPECT_EQ(decode_access_token_request(json::parse(R"({"forceRefresh":true})"))->force_refresh, true);
  // A null argument is not read as an empty record here, in contrast to decode_logout_request.
  EXPECT_FALSE(decode_access_token_request(json()));
  EXPECT_FALSE(decode_access_token_request(json::parse(R"({"forceRefresh":"yes"})")));
  EXPECT_EQ(decode_enabled(json(true)).value(), true);
  EXPECT_EQ(decode_enabled(json()).error(), "invalid type: null, expected a boolean");
  EXPECT_FALSE(decode_enabled(json("true")));
}

// Compares whole dump() strings, so a moved key or a dropped null fails the test even where a
// comparison by member would not notice the order.
TEST(ResultEncoding, KeysInTableOrderAndNullsWritten) {
  // The quotes inside the URL check that they come out escaped.
  EXPECT_EQ(to_json(LoginResponse{"id-1", "https://a.test/?x=\"y\"", BrowserKind::Firefox}).dump(),
            R"({"status":"launched","attemptId":"id-1","authUrl":"https://a.test/?x=\"y\"","browser":"firefox"})");
  EXPECT_EQ(to_json(LogoutResponse{}).dump(), R"({"status":"logged_out","browserLogoutUrl":null})");
  EXPECT_EQ(to_json(AuthSessionResponse::signed_out(true)).dump(),
            R"({"isAuthenticated":false,"expiresAt":null,"hasRefreshToken":true,"accessToken":null})");

  // Midnight of the date plus 7 hours and 250 ms; the expected text ends in ".25Z", without a
  // trailing zero. The missing scope appears as null in the token response below.
  const AuthSession session{"tok", std::nullopt, "Bearer", "id", sys_days{std::chrono::year{2026} / 5 / 6} + 7h + 250ms};
  EXPECT_EQ(to_json(AuthSessionResponse::from_session(session, false)).dump(),
            R"({"isAuthenticated":true,"expiresAt":"2026-05-06T07:00:00.25Z","hasRefreshToken":false,"accessToken":"tok"})");
  EXPECT_EQ(to_json(AccessTokenResponse::from_session(session)).dump(),
            R"({"accessToken":"tok","expiresAt":"2026-05-06T07:00:00.25Z","scope":null,"tokenType":"Bearer"})");

  // A default-constructed record shows the empty form: both nested objects null, the flags false
  // and the count 0.
  AuthDebugInfo info;
  EXPECT_EQ(to_json(info).dump(),
            R"({"session":null,"pendingAttempt":null,"hasRefreshToken":false,"consumedAttemptsCount":0,"keychainEnabled":false})");
  // The token type is left out on purpose of an otherwise filled session, so the null must also
  // appear inside the nested object.
  info.session = SessionDebugInfo{"2026-05-06T07:00:00Z", true, "openid", std::nullopt, true};
  info.pending_attempt = PendingAttemptDebugInfo{"id-2", "st", true, "https://a.test/", 0, false};
  info.consumed_attempts_count = 3;
  info.keychain_enabled = true;
  EXPECT_EQ(to_json(info).dump(),
            R"({"session":{"expiresAt":"2026-05-06T07:00:00Z","isValid":true,"scope":"openid","tokenType":null,)"
            R"("hasIdToken":true},"pendingAttempt":{"attemptId":"id-2","state":"st","hasNonce":true,)"
            R"("authUrl":"https://a.test/","createdAtElapsedSecs":0,"isExpired":false},"hasRefreshToken":false,)"
            R"("consumedAttemptsCount":3,"keychainEnabled":true})");
}

}  // namespace
}  // namespace tavio::auth0
