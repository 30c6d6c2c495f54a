/*
 * Runs the refresh request against a fake identity service on a local server, or against an
 * address where nothing listens. The tests follow a refresh from the exact bytes sent, through
 * strict decoding and status classification, to retrying when no reply comes. Scripted replies
 * stand in for the service's own behaviour where a test needs a particular body, status or broken
 * connection, and request or warning counts show how many sends took place.
 */
#include "plugins/auth0/oauth/refresh_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugins/auth0/error/auth0_error_printer.h"
#include "runtime/runtime.h"
#include "testing/identity/fake_identity_service.h"
#include "testing/local_http_server.h"
#include "testing/log_capture.h"

namespace tavio::auth0 {
namespace {

using testing::FakeIdentityService;
using testing::ScriptedResponse;
using V = Auth0Error::Variant;

// The runtime is declared last and so destroyed first, while the service and the configuration
// still exist.
class RefreshRequest : public ::testing::Test {
 protected:
  // Uses the same client id the fake service was created with, so its unscripted token endpoint
  // accepts the request.
  RefreshRequest() {
    config_.domain = identity_.domain();
    config_.client_id = "client-1";
  }

  // Blocks the test thread until the coroutine finishes on the runtime's workers, which lets the
  // tests read as plain sequential code.
  std::expected<TokenResponse, Auth0Error> refresh(std::string token, Auth0Config config) {
    return runtime_.block_on(refresh_tokens_request(std::move(config), std::move(token)));
  }
  std::expected<TokenResponse, Auth0Error> refresh(std::string token) { return refresh(std::move(token), config_); }

  FakeIdentityService identity_{"client-1"};
  Auth0Config config_;
  runtime::Runtime runtime_{runtime::Runtime::Options{.worker_threads = 2}};
};

TEST_F(RefreshRequest, SendsExactlyTheJsonBodyAndTakesTheRotatedToken) {
  const std::string token = identity_.issue_refresh_token();
  auto result = refresh(token);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->token_type, "Bearer");
  EXPECT_EQ(result->expires_in, 86400);
  ASSERT_TRUE(result->refresh_token.has_value());
  EXPECT_NE(*result->refresh_token, token);
  EXPECT_TRUE(identity_.is_live(*result->refresh_token));
  EXPECT_TRUE(result->id_token.has_value());
  EXPECT_EQ(result->scope, "openid profile email offline_access");

  const auto requests = identity_.token_requests();
  // Must stop the test on failure, since requests[0] is read next.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // Compared byte for byte, so member order, the compact form and the absence of further members
  // all count. The token is spliced in unescaped, which matches as long as it holds no character
  // that JSON escapes.
  EXPECT_EQ(requests[0].body, R"({"client_id":"client-1","grant_type":"refresh_token","refresh_token":")" + token + "\"}");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].header("Authorization").has_value());

  // The old token was rotated away: the service now refuses it as invalid_grant.
  auto again = refresh(token);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), Auth0Error(V::RefreshUnavailable));
}

TEST_F(RefreshRequest, SuccessBodiesDecodeStrictly) {
  // The last two fields matter only for accepted bodies; rejected rows keep the defaults, which
  // are not looked at. Accepted rows show that a null optional member counts as absent, an unknown
  // member is ignored, and a negative lifetime passes through. 9223372036854775807 is the largest
  // value accepted; one more is refused.
  struct Case {
    std::string body;
    bool ok;
    std::optional<std::string> refresh_token = std::nullopt;
    std::int64_t expires_in = 0;
  } cases[] = {
      {R"({"access_token":"a","expires_in":3600,"token_type":"Bearer"})", true, std::nullopt, 3600},
      {R"({"access_token":"a","expires_in":-5,"token_type":"Bearer","refresh_token":null,"scope":null,"x":[1]})", true,
       std::nullopt, -5},
      {R"({"access_token":"a","expires_in":9223372036854775807,"token_type":"B","refresh_token":"r"})", true, "r",
       9223372036854775807},
      {R"({"access_token":"a","expires_in":"3600","token_type":"Bearer"})", false},
      {R"({"access_token":"a","expires_in":3600.5,"token_type":"Bearer"})", false},
      {R"({"access_token":"a","expires_in":9223372036854775808,"token_type":"Bearer"})", false},
      {R"({"access_token":"a","token_type":"Bearer"})", false},
      {R"({"access_token":"a","expires_in":3600})", false},
      {R"({"access_token":null,"expires_in":3600,"token_type":"Bearer"})", false},
      {R"({"access_token":"a","access_token":"b","expires_in":3600,"token_type":"Bearer"})", false},
      {R"({"access_token":"a","expires_in":3600,"token_type":"Bearer","id_token":7})", false},
      {R"(not json)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // One scripted reply per row, matching the single request each refresh makes.
    identity_.script_token_responses({ScriptedResponse::json(c.body)});
    auto result = refresh("r0");
    // Guards both branches below, because reading the value of a failed result, or the error of a
    // good one, is undefined.
    ASSERT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().message());
    if (c.ok) {
      EXPECT_EQ(result->access_token, "a");
      EXPECT_EQ(result->refresh_token, c.refresh_token);
      EXPECT_EQ(result->expires_in, c.expires_in);
    } else {
      EXPECT_EQ(result.error().variant(), V::Http);
      // Only the common start is compared, since the rest names the particular cause. "http error:
      // " comes from the Http variant's message and the remainder from the decoder.
      EXPECT_TRUE(result.error().message().starts_with("http error: error decoding response body: "))
          << result.error().message();
    }
  }
  // The requests are not cleared between rows, so this is a running total: twelve bodies, the
  // malformed ones included, must give twelve requests.
  EXPECT_EQ(identity_.token_requests().size(), std::size(cases));  // one request each
}

// Declares ISO-8859-1 for a body of raw bytes. In the table, byte FC is then read as "ü" and comes
// out as UTF-8 C3 BC, while the same byte in an ordinary text reply becomes U+FFFD (EF BF BD).
ScriptedResponse latin1(std::string body, int status) {
  auto reply = ScriptedResponse::text(std::move(body), status);
  reply.content_type = "text/plain; charset=iso-8859-1";
  return reply;
}

TEST_F(RefreshRequest, RefusalsAreClassifiedAndNeverSentAgain) {
  // The rows sit on the edges of the rules: invalid_grant means a lost session with 400 and 403
  // but not with 404, its upper-case spelling is not recognised, and 401 needs no particular body.
  // The last row breaks the connection mid-body, so the status survives but the text does not.
  struct Case {
    ScriptedResponse reply;
    Auth0Error expected;
  } cases[] = {
      {ScriptedResponse::json(R"({"error":"invalid_grant"})", 400), Auth0Error(V::RefreshUnavailable)},
      {ScriptedResponse::json(R"({"error":"invalid_grant","error_description":"Unknown token"})", 403),
       Auth0Error(V::RefreshUnavailable)},
      {ScriptedResponse::json(R"({"error":"invalid_request"})", 400),
       Auth0Error(V::TokenRequest, R"(400: {"error":"invalid_request"})")},
      {ScriptedResponse::json(R"({"error":"INVALID_GRANT"})", 400),
       Auth0Error(V::TokenRequest, R"(400: {"error":"INVALID_GRANT"})")},
      {ScriptedResponse::json(R"({"error":"invalid_grant"})", 404),
       Auth0Error(V::TokenRequest, R"(404: {"error":"invalid_grant"})")},
      {ScriptedResponse::text("Forbidden", 403), Auth0Error(V::TokenRequest, "403: Forbidden")},
      {ScriptedResponse::text("", 401), Auth0Error(V::RefreshUnavailable)},
      {ScriptedResponse::json(R"({"error":"access_denied"})", 401), Auth0Error(V::RefreshUnavailable)},
      {ScriptedResponse::text("slow down", 429), Auth0Error(V::TokenRequest, "429: slow down")},
      {ScriptedResponse::text("", 500), Auth0Error(V::TokenRequest, "500: ")},
      {ScriptedResponse::text("down", 503), Auth0Error(V::TokenRequest, "503: down")},
      {latin1("Z\xFCrich", 502), Auth0Error(V::TokenRequest, "502: Z\xC3\xBCrich")},
      {ScriptedResponse::text("Z\xFCrich", 502), Auth0Error(V::TokenRequest, "502: Z\xEF\xBF\xBDrich")},
      {ScriptedResponse::text("half of a body", 500).with_fault(ScriptedResponse::Fault::close_mid_body),
       Auth0Error(V::TokenRequest, "500: unable to read body")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.message());
    // Clearing here makes the count at the end of the loop belong to one row.
    identity_.server().clear_requests();
    identity_.script_token_responses({c.reply});
    auto result = refresh("r0");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
    // Holds for 429, 500 and 503 as well: a status that suggests trying later is still reported at
    // once.
    EXPECT_EQ(identity_.token_requests().size(), 1u);
  }
}

// The status line did arrive, so this counts as a reply: although the error is Http, as for an
// unreachable service, the request is not repeated.
TEST_F(RefreshRequest, TruncatedSuccessBodyIsAnHttpError) {
  identity_.script_token_responses({ScriptedResponse::json(R"({"access_token":"a","expires_in":3600})")
                                        .with_fault(ScriptedResponse::Fault::close_mid_body)});
  auto result = refresh("r0");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().variant(), V::Http);
  EXPECT_EQ(identity_.token_requests().size(), 1u);
}

TEST_F(RefreshRequest, UnreachableServiceIsAnHttpErrorAfterAWarning) {
  std::string domain;
  {
    // Started only to obtain a local address; leaving the scope destroys the server, so later
    // connections to its port find no listener. The address must be copied out before that.
    testing::LocalHttpServer closed;
    domain = closed.base_url();
  }  // nothing listens there any more
  // Created before the refresh so that it sees the warnings logged during it.
  testing::LogCapture logs;
  Auth0Config config = config_;
  config.domain = domain;
  auto result = refresh("secret-refresh-token", config);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().variant(), V::Http);
  const auto lines = logs.messages_for("auth0::oauth");
  // Only a send that failed within the first millisecond is tried again.
  ASSERT_FALSE(lines.empty());
  // The default policy waits 0 ms between sends, so the count depends on how many failures fit
  // into one millisecond; 50 is only a generous ceiling.
  EXPECT_LT(lines.size(), 50u);
  for (const auto& line : lines) {
    // The payload is the client's failure text without the "http error: " prefix that message()
    // adds. Each attempt must fail with the same text as the last one.
    EXPECT_EQ(line, "Token refresh network error: " + result.error().payload());
  }
  // Neither the log nor the returned error may contain the refresh token.
  EXPECT_FALSE(logs.first_mention("secret-refresh-token").has_value());
  EXPECT_EQ(result.error().message().find("secret-refresh-token"), std::string::npos);
}

TEST_F(RefreshRequest, RetriesOnlyWhileTheElapsedBudgetLasts) {
  std::string domain;
  {
    testing::LocalHttpServer closed;
    domain = closed.base_url();
  }
  testing::LogCapture logs;
  Auth0Config config = config_;
  config.domain = domain;
  // With no budget, the time spent on the first send already exceeds it, so one failure ends the
  // refresh and leaves one warning.
  RefreshRetryPolicy none{.max_elapsed = std::chrono::microseconds(0)};
  auto once = runtime_.block_on(refresh_tokens_request(config, "t", none));
  ASSERT_FALSE(once.has_value());
  EXPECT_EQ(logs.messages_for("auth0::oauth").size(), 1u);

  // Drops the warning of the first refresh so the count below covers the second alone.
  logs.clear();
  // Sends about every 100 ms for a second; one more wait would pass the budget. The budget is
  // wide enough that a loaded machine, where one refused connection can take a few hundred
  // milliseconds, still gets a second attempt in.
  RefreshRetryPolicy spaced{.initial_interval = std::chrono::milliseconds(100),
                            .randomization_factor = 0,
                            .max_interval = std::chrono::milliseconds(100),
                            .max_elapsed = std::chrono::microseconds(1'000'000)};
  // With factor 0 each wait is exactly 100 ms, and growth to 150 is capped back to 100.
  auto several = runtime_.block_on(refresh_tokens_request(config, "t", spaced));
  ASSERT_FALSE(several.has_value());
  EXPECT_EQ(several.error().variant(), V::Http);
  // Each failed send logs one warning, so the lines count the attempts.
  const auto attempts = logs.messages_for("auth0::oauth").size();
  EXPECT_GE(attempts, 2u);
  // Ten waits of 100 ms fill the 1000 ms budget, so at most eleven sends fit even if the sends
  // themselves took no time.
  EXPECT_LE(attempts, 11u);
}

// A domain without a host fails while the endpoint address is formed, before a client exists. The
// whole server's request list is checked, not just its token endpoint.
TEST_F(RefreshRequest, AddressFailureSendsNothing) {
  Auth0Config config = config_;
  config.domain = "http://";
  auto result = refresh("t", config);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().variant(), V::AuthorizeUrl);
  EXPECT_TRUE(identity_.server().requests().empty());
}

}  // namespace
}  // namespace tavio::auth0
