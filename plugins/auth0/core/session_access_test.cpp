// Session access against the fake identity service: the cached session, one refresh shared by
// concurrent callers, a leader that goes away, a rejected refresh token, and a refresh that
// ends after a logout.

#include "plugins/auth0/core/session_access.h"

#include <gtest/gtest.h>

#include "plugins/auth0/core/logout.h"
#include "plugins/auth0/error/auth0_error_printer.h"
#include "plugins/auth0/test_support/identity_fixture.h"

namespace tavio::auth0 {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedResponse;
using V = Auth0Error::Variant;
using SessionResult = std::expected<AuthSession, Auth0Error>;

// Builds a token reply. Leaving out refresh gives a body with no refresh_token field at all, the
// case of a service that does not rotate.
ScriptedResponse grant(const std::string& access, std::optional<std::string> refresh = std::nullopt,
                       int expires_in = 3600) {
  nlohmann::json body{{"access_token", access}, {"expires_in", expires_in}, {"token_type", "Bearer"}};
  if (refresh) body["refresh_token"] = *refresh;
  return ScriptedResponse::json(body.dump());
}

class SessionAccess : public test::IdentityFixture {
 protected:
  // Saving fills both the cache and the storage; clear_tokens then empties the cache and leaves
  // the refresh token stored. The next get therefore has to refresh.
  void store_refresh_token(const std::string& token) {
    TokenResponse response{"at-old", token, 3600, std::nullopt, "Bearer", std::nullopt};
    ASSERT_TRUE(store_.save_session(response, config_).has_value());
    store_.clear_tokens();
  }
  // A cached session that expires in `expires_in` seconds (less the 30 s margin).
  void cache_session(const std::string& access, int expires_in) {
    // Carries no refresh token, so a token stored earlier stays in place.
    TokenResponse response{access, std::nullopt, expires_in, std::nullopt, "Bearer", std::nullopt};
    ASSERT_TRUE(store_.save_session(response, config_).has_value());
  }
  SessionResult get(bool force = false) { return runtime_.block_on(get_auth_session(store_, config_, force)); }
  // Gives an empty text both when nothing is stored and when loading fails.
  std::string stored_token() {
    auto loaded = store_.load_refresh_token(config_);
    return loaded && loaded->has_value() ? **loaded : std::string();
  }
};

TEST_F(SessionAccess, ValidCacheIsAnsweredAsIsAndForceFetchesNewTokens) {
  store_refresh_token(identity_.issue_refresh_token());
  // Must follow store_refresh_token, which empties the cache. 600 s less 30 s leaves 570 s, well
  // outside the margin.
  cache_session("at-cached", 600);
  auto cached = get();
  ASSERT_TRUE(cached.has_value()) << cached.error().message();
  EXPECT_EQ(cached->access_token, "at-cached");
  EXPECT_TRUE(identity_.token_requests().empty());

  // Read before the forced refresh, which replaces the stored token.
  const std::string before = stored_token();
  auto forced = get(true);
  ASSERT_TRUE(forced.has_value()) << forced.error().message();
  EXPECT_NE(forced->access_token, "at-cached");
  EXPECT_EQ(identity_.token_requests().size(), 1u);
  // Rotated: the new refresh token replaced the old one, and the cache holds the new session.
  EXPECT_NE(stored_token(), before);
  EXPECT_TRUE(identity_.is_live(stored_token()));
  EXPECT_EQ(store_.current_session()->access_token, forced->access_token);
}

// A session that has not yet expired can still be too close to its end to be handed out.
TEST_F(SessionAccess, ASessionInsideTheMarginIsRefreshed) {
  store_refresh_token(identity_.issue_refresh_token());
  cache_session("at-ending", 60);  // cached until now + 30 s: not valid with the 30 s margin
  auto session = get();
  ASSERT_TRUE(session.has_value()) << session.error().message();
  EXPECT_NE(session->access_token, "at-ending");
  EXPECT_EQ(identity_.token_requests().size(), 1u);
}

TEST_F(SessionAccess, NoRefreshTokenIsRefreshUnavailableWithoutARequest) {
  auto session = get();
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error(), Auth0Error(V::RefreshUnavailable));
  // Looks at requests of every kind, not just those for tokens, so the service was not contacted
  // at all.
  EXPECT_TRUE(identity_.server().requests().empty());
}

TEST_F(SessionAccess, FiveConcurrentCallersShareOneRefresh) {
  store_refresh_token(identity_.issue_refresh_token());
  // The delay keeps the first request open while the other callers arrive. A single reply is
  // scripted, with a refresh token whose storage is checked below.
  identity_.script_token_responses({grant("at-shared", "rt-next").with_delay(300ms)});
  std::vector<runtime::JoinHandle<SessionResult>> callers;
  for (int i = 0; i < 5; ++i) callers.push_back(runtime_.spawn(get_auth_session(store_, config_, false)));
  for (auto& caller : callers) {
    auto joined = runtime_.block_on(caller.join());
    // Two layers: the outer value says that the task ran to its end, the inner one whether it got
    // a session.
    ASSERT_TRUE(joined.has_value());
    ASSERT_TRUE(joined->has_value()) << (*joined).error().message();
    EXPECT_EQ((*joined)->access_token, "at-shared");
  }
  EXPECT_EQ(identity_.token_requests().size(), 1u);
  EXPECT_EQ(stored_token(), "rt-next");
  // A caller after the flight finds the new session in the cache.
  auto later = get();
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->access_token, "at-shared");
  // Still one request, so the later caller was served from the cache.
  EXPECT_EQ(identity_.token_requests().size(), 1u);
}

// A failure is shared like a success: three callers get the same error from one request, and none
// of them tries again by itself.
TEST_F(SessionAccess, ConcurrentCallersShareTheSameError) {
  store_refresh_token("rt-unknown");
  identity_.script_token_responses(
      {ScriptedResponse::json(R"({"error":"invalid_grant"})", 400).with_delay(300ms)});
  std::vector<runtime::JoinHandle<SessionResult>> callers;
  for (int i = 0; i < 3; ++i) callers.push_back(runtime_.spawn(get_auth_session(store_, config_, false)));
  for (auto& caller : callers) {
    auto joined = runtime_.block_on(caller.join());
    ASSERT_TRUE(joined.has_value());
    ASSERT_FALSE(joined->has_value());
    EXPECT_EQ(joined->error(), Auth0Error(V::RefreshUnavailable));
  }
  EXPECT_EQ(identity_.token_requests().size(), 1u);
  // Rejected: deleted, so the next call makes no request.
  EXPECT_FALSE(store_.has_refresh_token(config_));
  EXPECT_TRUE(logs_.contains("[auth] Stale refresh token rejected by Auth0 (invalid_grant); clearing from secure storage"));
  auto next = get();
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error(), Auth0Error(V::RefreshUnavailable));
  EXPECT_EQ(identity_.token_requests().size(), 1u);
}

TEST_F(SessionAccess, RejectionsAndFailuresOfTheRefresh) {
  // token_kept separates a rejected token from a failed request. A 401 counts as a rejection even
  // with access_denied, and a 403 does with invalid_grant. A 500, or a 400 with another error,
  // says nothing against the token, so it stays.
  struct Case {
    const char* name;
    ScriptedResponse reply;
    Auth0Error error;
    bool token_kept;
  } cases[] = {
      {"401", ScriptedResponse::json(R"({"error":"access_denied"})", 401), Auth0Error(V::RefreshUnavailable), false},
      {"403 invalid_grant", ScriptedResponse::json(R"({"error":"invalid_grant"})", 403),
       Auth0Error(V::RefreshUnavailable), false},
      {"500", ScriptedResponse::text("down", 500), Auth0Error(V::TokenRequest, "500: down"), true},
      {"400 other", ScriptedResponse::json(R"({"error":"invalid_request"})", 400),
       Auth0Error(V::TokenRequest, R"(400: {"error":"invalid_request"})"), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored anew in each round, because the rejecting rows delete it.
    store_refresh_token("rt-1");
    // 10 s less the 30 s margin lies in the past, so this cached session cannot be answered and
    // the scripted reply is used.
    cache_session("at-expired", 10);
    identity_.script_token_responses({c.reply});
    auto session = get();
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(), c.error);
    EXPECT_EQ(store_.has_refresh_token(config_), c.token_kept);
  }
  // No answer at all: Http, and the token stays.
  store_refresh_token("rt-1");
  config_.domain = "http://127.0.0.1:1";
  auto offline = get();
  ASSERT_FALSE(offline.has_value());
  EXPECT_EQ(offline.error().variant(), V::Http);
  // Losing the connection must not sign the user out; the token is still there for the next try.
  EXPECT_TRUE(store_.has_refresh_token(config_));
}

// Not every reply brings a new refresh token. Overwriting the stored one with nothing would end
// the session at the next refresh.
TEST_F(SessionAccess, AResponseWithoutARefreshTokenKeepsTheStoredOne) {
  store_refresh_token("rt-keep");
  identity_.script_token_responses({grant("at-new")});
  auto session = get();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->access_token, "at-new");
  EXPECT_EQ(stored_token(), "rt-keep");
}

// The flight belongs to its key and not to the task that opened it, so the waiters survive the
// loss of their leader.
TEST_F(SessionAccess, ACancelledLeaderHandsTheRefreshToAWaiter) {
  store_refresh_token(identity_.issue_refresh_token());
  // The leader's request hangs; the waiter that takes over sends its own.
  identity_.script_token_responses({grant("at-never").with_delay(2s)});
  auto leader = runtime_.spawn(get_auth_session(store_, config_, false));
  // Once the request has arrived, this task is known to lead; the two spawned next can then join
  // as waiters.
  ASSERT_TRUE(identity_.server().wait_for_requests(1, 5s));
  auto first = runtime_.spawn(get_auth_session(store_, config_, false));
  auto second = runtime_.spawn(get_auth_session(store_, config_, false));
  std::this_thread::sleep_for(100ms);  // both are waiting on the flight
  leader.abort();
  auto left = runtime_.block_on(leader.join());
  // An aborted task joins without a value, so there is no session result to look into.
  EXPECT_FALSE(left.has_value());
  std::vector<std::string> tokens;
  for (auto* waiter : {&first, &second}) {
    auto joined = runtime_.block_on(waiter->join());
    ASSERT_TRUE(joined.has_value());
    ASSERT_TRUE(joined->has_value()) << (*joined).error().message();
    tokens.push_back((*joined)->access_token);
  }
  EXPECT_TRUE(tokens[0].starts_with("at-")) << tokens[0];
  // "at-never" also begins with "at-", so the prefix check above would not catch the hung reply.
  EXPECT_NE(tokens[0], "at-never");
  EXPECT_EQ(tokens[0], tokens[1]);
  // One request from the aborted leader and one from the waiter that took over. The other waiter
  // sent none and shares the same access token.
  EXPECT_EQ(identity_.token_requests().size(), 2u);
}

// The logout falls between the request and its reply, the moment at which a late save could bring
// the session back.
TEST_F(SessionAccess, ARefreshThatEndsAfterALogoutDoesNotSignBackIn) {
  store_refresh_token(identity_.issue_refresh_token());
  identity_.script_token_responses({grant("at-late", "rt-late").with_delay(400ms)});
  auto refresh = runtime_.spawn(get_auth_session(store_, config_, false));
  // By now the refresh has read the session generation and sent its token, so the logout below is
  // certain to come after both.
  ASSERT_TRUE(identity_.server().wait_for_requests(1, 5s));
  auto out = runtime_.block_on(logout_and_revoke(store_, config_, LogoutRequest{}));
  ASSERT_TRUE(out.has_value());
  auto late = runtime_.block_on(refresh.join());
  // The refresh task was not cancelled: it ran to its end and was refused when saving.
  ASSERT_TRUE(late.has_value());
  ASSERT_FALSE(late->has_value());
  EXPECT_EQ(late->error(), Auth0Error(V::NotAuthenticated));
  EXPECT_FALSE(store_.current_session().has_value());
  // Neither "at-late" in the cache nor "rt-late" in the storage may remain.
  EXPECT_FALSE(store_.has_refresh_token(config_));
}

}  // namespace
}  // namespace tavio::auth0
