/*
 * Pins the public wording of the sign-in errors by comparing literal texts: display messages,
 * command codes, and event kinds with their details. Two tables carry most of it, one with a row
 * per variant and one with a row per payload shape of a Provider error; each loop builds the error
 * from a row and reads it back through message(), code() and auth_error_kind(). The remaining
 * tests cover payloads that a variant does not use, the JSON form of an error, and copying. The
 * tests share no state and can run in any order.
 */
#include "plugins/auth0/error/auth0_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "plugins/auth0/error/desktop_auth0_error.h"

namespace tavio::auth0 {
namespace {

using V = Auth0Error::Variant;

// One row of expectations: the error is built from variant and payload, and the other four fields
// are the literal results.
struct Case {
  V variant;
  std::string payload;
  std::string message;
  std::string code;
  std::string kind;
  // Empty text and no detail are different results: Http with an empty payload must give an empty
  // string, while StateMismatch must give nullopt.
  std::optional<std::string> detail;
};

// The rows follow the declaration order of Variant. Nothing forces a new variant to appear here,
// so it needs its own row, and the count at the end rises if its code is new.
TEST(Auth0Error, EveryVariantHasItsMessageCodeAndKind) {
  const Case cases[] = {
      {V::NotImplemented, "auth_debug_info (set AUTH0_DEBUG_ENABLED)",
       "command `auth_debug_info (set AUTH0_DEBUG_ENABLED)` is not implemented yet", "AUTH_NOT_IMPLEMENTED",
       "unknown_error", std::nullopt},
      {V::MissingConfig, "domain", "missing configuration value for `domain`", "AUTH_CONFIG_ERROR",
       "unknown_error", std::nullopt},
      {V::AuthorizeUrl, "empty host", "unable to construct authorize url: empty host", "AUTH_CONFIG_ERROR",
       "unknown_error", std::nullopt},
      {V::BrowserLaunch, "no browser", "browser launch failed: no browser", "AUTH_BROWSER_LAUNCH_FAILED",
       "browser_launch_failed", "no browser"},
      {V::AttemptPending, "", "a login attempt is already in progress", "AUTH_ATTEMPT_PENDING", "unknown_error",
       std::nullopt},
      {V::NotAuthenticated, "", "not authenticated yet", "AUTH_NOT_AUTHENTICATED", "unknown_error", std::nullopt},
      {V::RefreshUnavailable, "", "refresh token unavailable", "AUTH_REFRESH_UNAVAILABLE", "unknown_error",
       std::nullopt},
      {V::Keychain, "locked", "keychain error: locked", "AUTH_KEYCHAIN_ERROR", "secure_storage_unavailable",
       "locked"},
      {V::TokenRequest, "500: boom", "token request failed: 500: boom", "AUTH_TOKEN_REQUEST_FAILED",
       "token_exchange_failed", "500: boom"},
      {V::Http, "", "http error: ", "AUTH_NETWORK_ERROR", "network_error", ""},
      {V::InvalidCallback, "bad", "invalid callback url: bad", "AUTH_CALLBACK_INVALID", "unknown_error",
       std::nullopt},
      {V::MissingCallbackParam, "code", "missing callback parameter `code`", "AUTH_CALLBACK_MISSING_PARAM",
       "unknown_error", std::nullopt},
      {V::NoPendingAttempt, "", "no pending login attempt", "AUTH_CALLBACK_NO_ATTEMPT", "no_login_attempt",
       std::nullopt},
      {V::AttemptExpired, "", "login attempt expired", "AUTH_ATTEMPT_EXPIRED", "attempt_expired", std::nullopt},
      {V::StateMismatch, "", "callback state mismatch", "AUTH_STATE_MISMATCH", "state_mismatch", std::nullopt},
      {V::Provider, "access_denied:User cancelled", "auth0 returned error: access_denied:User cancelled",
       "AUTH_PROVIDER_ERROR", "access_denied", "User cancelled"},
      {V::CallbackReplay, "", "callback replay detected", "AUTH_CALLBACK_REPLAY", "callback_replay", std::nullopt},
      {V::ConfigValidation, "domain empty", "configuration validation failed: domain empty",
       "AUTH_CONFIG_VALIDATION", "configuration_invalid", "domain empty"},
  };
  std::set<std::string> codes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Auth0Error error(c.variant, c.payload);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.code(), c.code);
    const auto kind = auth_error_kind(error);
    EXPECT_EQ(kind.kind, c.kind);
    EXPECT_EQ(kind.detail, c.detail);
    codes.insert(c.code);
  }
  // 18 rows yield 17 distinct codes. A code reused by accident shrinks the set and fails here even
  // if its row was changed to match.
  EXPECT_EQ(codes.size(), 17u);  // MissingConfig and AuthorizeUrl share one
}

// A payload given to a variant that has no use for it must surface neither in the message nor as a
// detail.
TEST(Auth0Error, VariantsWithoutPayloadIgnoreAnyGiven) {
  EXPECT_EQ(Auth0Error(V::StateMismatch, "x").message(), "callback state mismatch");
  EXPECT_EQ(auth_error_kind(Auth0Error(V::RefreshUnavailable, "x")).detail, std::nullopt);
  // Texts that could be mistaken for format directives or quotes stay as they are.
  EXPECT_EQ(Auth0Error(V::NotImplemented, "{} \"`x`\"").message(),
            "command `{} \"`x`\"` is not implemented yet");
}

// The payload splits at its first colon. The head is lower-cased and must match a known code; an
// unlisted one such as server_error becomes unknown_error but keeps its detail. The tail is
// trimmed, and a blank or absent tail means no detail. So "invalid_grant:a:b: c" gives
// invalid_grant with the detail "a:b: c".
TEST(Auth0Error, ProviderRule) {
  struct ProviderCase {
    std::string payload;
    std::string kind;
    std::optional<std::string> detail;
  };
  const ProviderCase cases[] = {
      {"ACCESS_DENIED:no", "access_denied", "no"},
      {"Access_Denied:no", "access_denied", "no"},
      {"login_required:", "login_required", std::nullopt},
      {"login_required", "login_required", std::nullopt},
      {"consent_required:  \t needs consent \n", "consent_required", "needs consent"},
      {"mfa_required:\u00a0\u2003", "mfa_required", std::nullopt},  // Unicode white space only
      {" access_denied:x", "unknown_error", "x"},                    // the head is not trimmed
      {"invalid_grant:a:b: c", "invalid_grant", "a:b: c"},
      {"invalid_client:x", "invalid_client", "x"},
      {"rate_limited", "rate_limited", std::nullopt},
      {"server_error:oops", "unknown_error", "oops"},
      {"", "unknown_error", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const Auth0Error error(V::Provider, c.payload);
    const auto kind = auth_error_kind(error);
    EXPECT_EQ(kind.kind, c.kind);
    EXPECT_EQ(kind.detail, c.detail);
    // Lower-casing and trimming affect the classification only; the message repeats the payload as
    // given, white space included.
    EXPECT_EQ(error.message(), "auth0 returned error: " + c.payload);
    EXPECT_EQ(error.code(), "AUTH_PROVIDER_ERROR");
  }
}

TEST(Auth0Error, DesktopFormHasExactlyMessageThenCode) {
  // The whole dumped string is compared, so a swapped, added or missing key fails.
  EXPECT_EQ(desktop_auth0_error(Auth0Error(V::NotAuthenticated)).dump(),
            R"({"message":"not authenticated yet","error_code":"AUTH_NOT_AUTHENTICATED"})");
  // dump() escapes the quotes but leaves the accented letter as UTF-8.
  EXPECT_EQ(desktop_auth0_error(Auth0Error(V::Http, "caf\u00e9 \"down\"")).dump(),
            R"({"message":"http error: café \"down\"","error_code":"AUTH_NETWORK_ERROR"})");
}

TEST(Auth0Error, CopiesAreIndependent) {
  Auth0Error original(V::Http, "reset");
  Auth0Error copy = original;
  // Replaces both variant and payload of the original; the copy made before must keep its own.
  original = Auth0Error(V::Keychain, "other");
  EXPECT_EQ(copy.message(), "http error: reset");
}

}  // namespace
}  // namespace tavio::auth0
