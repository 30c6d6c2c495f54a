/*
 * Starts a login. begin_login draws fresh random values, build_authorize_url joins them with the
 * configuration and the request into the address to open, and the attempt is stored once that
 * address exists. The address carries the challenge, state and nonce, while the code verifier
 * stays behind in the attempt.
 */
#include "plugins/auth0/core/login_start.h"

#include "net/url.h"
#include "plugins/auth0/core/random_values.h"
#include "plugins/auth0/oauth/identity_addresses.h"
#include "runtime/time.h"

namespace tavio::auth0 {

std::expected<std::string, Auth0Error> build_authorize_url(const Auth0Config& config,
                                                           const AuthorizeParams& params) {
  auto base = identity_url(config, "authorize");
  if (!base) return base;
  net::QueryParams query{
      {"client_id", config.client_id},
      {"audience", params.options.audience.value_or(config.audience)},
      {"redirect_uri", config.redirect_uri},
      {"response_type", "code"},
      {"scope", params.options.scope.value_or(config.default_scope)},
      {"code_challenge", params.pkce.code_challenge},
      {"code_challenge_method", "S256"},
      {"state", params.state},
  };
  auto add = [&](const char* name, const std::optional<std::string>& value) {
    if (value) query.emplace_back(name, *value);
  };
  add("nonce", params.nonce);
  add("prompt", params.options.prompt);
  add("screen_hint", params.options.screen_hint);
  add("connection", params.options.connection);
  add("login_hint", params.options.login_hint);
  add("ui_locales", params.options.ui_locales);
  return net::append_query(*base, query);
}

std::expected<BegunLogin, Auth0Error> begin_login(const AuthStore& store, const Auth0Config& config,
                                                  const LoginRequest& request) {
  PkcePair pkce = generate_pkce_pair();
  std::string state = generate_random_token();
  std::string nonce = generate_random_token();
  const AuthorizeParams params{pkce, state, nonce, request};
  auto url = build_authorize_url(config, params);
  if (!url) return std::unexpected(url.error());
  // AuthorizeParams took copies, so the originals can be moved from here. The URL is copied,
  // because the result below still needs it.
  LoginAttempt attempt{std::move(state), *url, std::move(pkce), std::move(nonce), runtime::now(), random_uuid_v4()};
  store.set_pending_attempt(attempt);
  return BegunLogin{std::move(attempt), std::move(*url)};
}

}  // namespace tavio::auth0
