#include "plugins/auth0/core/callback.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "net/url.h"
#include "plugins/auth0/deeplink/callback_url.h"
#include "plugins/auth0/oauth/identity_addresses.h"
#include "plugins/auth0/oauth/identity_post.h"
#include "plugins/auth0/oauth/token_response.h"
#include "plugins/auth0/store/session_expiry.h"
#include "plugins/auth0/telemetry/auth_telemetry.h"

namespace tavio::auth0 {

namespace {

using Variant = Auth0Error::Variant;
using Outcome = std::expected<AuthSessionResponse, CallbackError>;

constexpr const char* kCallbackTarget = "auth0::deeplink";

std::uint64_t latency_ms(const LoginAttempt& attempt) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(attempt.elapsed()).count();
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

boost::asio::awaitable<std::expected<TokenResponse, Auth0Error>> exchange_code(Auth0Config config, std::string code,
                                                                              std::string verifier) {
  auto url = token_endpoint_url(config);
  if (!url) co_return std::unexpected(url.error());
  auto body = code_exchange_body(config, code, verifier);
  auto reply = co_await post_identity_json(*std::move(url), std::move(body), true);
  if (!reply) co_return std::unexpected(reply.error());
  auto decoded = decode_token_response(*reply);
  if (!decoded) co_return std::unexpected(Auth0Error(Variant::Http, decoded.error()));
  co_return *std::move(decoded);
}

}  // namespace

std::string code_exchange_body(const Auth0Config& config, const std::string& code, const std::string& verifier) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["client_id"] = config.client_id;
  body["code"] = code;
  body["code_verifier"] = verifier;
  body["grant_type"] = "authorization_code";
  body["redirect_uri"] = config.redirect_uri;
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

boost::asio::awaitable<Outcome> process_auth_callback(AuthStore store, Auth0Config config,
                                                      std::string url) {
  TAVIO_LOG_FIELDS(log::Level::info, kCallbackTarget, ({{"url", net::redact_url(url)}}),
                   "[auth0:deeplink] Handling deep link callback");
  auto params = parse_callback_url(url);
  if (!params) {
    track_callback_rejected(std::nullopt, std::nullopt, params.error().reason);
    co_return std::unexpected(CallbackError{params.error().error, std::nullopt, params.error().state});
  }
  const std::string state = params->state;
  if (store.is_state_consumed(state)) {
    track_callback_rejected(std::nullopt, std::nullopt, "state_replayed");
    co_return std::unexpected(CallbackError{Auth0Error(Variant::CallbackReplay), std::nullopt, state});
  }
  // Compared before it is taken: a forged link must not cancel the login in progress.
  auto attempt = store.take_pending_attempt_if([&](const LoginAttempt& pending) {
    return pending.state == state || pending.is_expired();
  });
  if (attempt.status == TakeAttempt::none) {
    TAVIO_WARN(kCallbackTarget, "No pending login attempt found (cold start?)");
    track_callback_rejected(std::nullopt, std::nullopt, "no_pending_attempt");
    co_return std::unexpected(CallbackError{Auth0Error(Variant::NoPendingAttempt), std::nullopt, state});
  }
  const LoginAttempt& taken = attempt.attempt;
  const std::string attempt_id = taken.attempt_id;
  const std::uint64_t latency = latency_ms(taken);
  if (attempt.status == TakeAttempt::kept) {
    track_callback_rejected(attempt_id, latency, "state_mismatch");
    co_return std::unexpected(CallbackError{Auth0Error(Variant::StateMismatch), attempt_id, state});
  }
  if (taken.is_expired()) {
    track_callback_rejected(attempt_id, latency, "attempt_expired");
    co_return std::unexpected(CallbackError{Auth0Error(Variant::AttemptExpired), attempt_id, state});
  }
  track_callback_received(attempt_id, latency);
  store.mark_state_consumed(taken);
  TAVIO_LOG_FIELDS(log::Level::info, kCallbackTarget, ({{"attempt_id", attempt_id}}), "[auth0:deeplink] Starting token exchange");
  const std::uint64_t generation = store.session_generation();
  auto tokens = co_await exchange_code(config, params->code, taken.pkce.code_verifier);
  if (!tokens) {
    TAVIO_LOG_FIELDS(log::Level::error, kCallbackTarget, ({{"attempt_id", attempt_id}, {"error", tokens.error().message()}}),
                     "[auth0:deeplink] Token exchange failed");
    co_return std::unexpected(CallbackError{tokens.error(), attempt_id, state});
  }
  TAVIO_LOG_FIELDS(log::Level::info, kCallbackTarget, ({{"attempt_id", attempt_id}}),
                   "[auth0:deeplink] Token exchange successful");
  auto saved = store.save_session(*tokens, config, generation);
  if (!saved) {
    TAVIO_LOG_FIELDS(log::Level::error, kCallbackTarget, ({{"attempt_id", attempt_id}, {"error", saved.error().message()}}),
                     "[auth0:deeplink] Failed to persist session");
    co_return std::unexpected(CallbackError{saved.error(), attempt_id, state});
  }
  TAVIO_INFO(kCallbackTarget, "[auth0:deeplink] Session persisted successfully");
  co_return AuthSessionResponse::from_session(*saved, store.has_refresh_token(config));
}

}  // namespace tavio::auth0
