/*
 * Answers with the cached session where allowed, and otherwise trades the stored refresh token for
 * a new one. Callers that need a refresh meet in the store's refresh group under one key, where
 * the leader's coroutine runs and its result is shared.
 */
#include "plugins/auth0/core/session_access.h"

#include "base/log.h"

namespace tavio::auth0 {

namespace {

using Variant = Auth0Error::Variant;
using SessionResult = std::expected<AuthSession, Auth0Error>;

constexpr const char* kSessionAccessTarget = "auth0::session";

// Run by the flight's leader only.
boost::asio::awaitable<SessionResult> run_token_refresh(AuthStore store, Auth0Config config,
                                                        std::string refresh_token, bool force,
                                                        std::uint64_t generation, RefreshRetryPolicy policy) {
  if (!force) {
    // A caller may miss the cache and reach the group after an earlier flight has ended; this
    // second look spares another request.
    if (auto session = store.current_session()) {
      TAVIO_DEBUG(kSessionAccessTarget, "[get_auth_session] Using session refreshed by concurrent caller");
      co_return *std::move(session);
    }
  }
  auto tokens = co_await refresh_tokens_request(config, std::move(refresh_token), policy);
  if (tokens) co_return store.save_session(*tokens, config, generation);
  // Just this variant deletes the token. Other failures, such as a 500, keep it for a later try.
  if (tokens.error().variant() == Variant::RefreshUnavailable) {
    TAVIO_WARN(kSessionAccessTarget, "[auth] Stale refresh token rejected by Auth0 (invalid_grant); clearing from secure storage");
    if (auto cleared = store.clear_refresh_token(config); !cleared) {
      TAVIO_WARN(kSessionAccessTarget, "[auth] Failed to clear stale refresh token from keychain: {}", cleared.error().message());
    }
  }
  co_return std::unexpected(tokens.error());
}

}  // namespace

boost::asio::awaitable<SessionResult> get_auth_session(AuthStore store, Auth0Config config, bool force,
                                                       RefreshRetryPolicy policy) {
  if (!force) {
    if (auto session = store.current_session()) co_return *std::move(session);
  }
  // Read before the token is loaded and sent, so that save_session can tell that a logout came in
  // between.
  const std::uint64_t generation = store.session_generation();
  auto loaded = store.load_refresh_token(config);
  if (!loaded) co_return std::unexpected(loaded.error());
  if (!loaded->has_value()) co_return std::unexpected(Auth0Error(Variant::RefreshUnavailable));
  // Creating the coroutine sends nothing yet; it starts when it is awaited.
  auto work = run_token_refresh(store, config, std::move(**loaded), force, generation, policy);
  auto result = co_await store.refresh_group().run(kRefreshFlightKey, std::move(work));
  co_return result;
}

}  // namespace tavio::auth0
