#pragma once
// The start of a login (authorization code with PKCE): fresh random values, the authorize URL,
// and the attempt stored as the one pending login. The browser comes back through the
// callback deep link.

#include <expected>
#include <optional>
#include <string>

#include "plugins/auth0/auth0_config.h"
#include "plugins/auth0/dto/auth_payloads.h"
#include "plugins/auth0/error/auth0_error.h"
#include "plugins/auth0/store/auth_store.h"
#include "plugins/auth0/store/login_attempt.h"

namespace tavio::auth0 {

struct AuthorizeParams {
  PkcePair pkce;
  std::string state;
  std::optional<std::string> nonce;
  // audience, scope, prompt, screen_hint, connection, login_hint, ui_locales.
  LoginRequest options;
};

// "authorize" on the issuer base with client_id, audience, redirect_uri, response_type, scope,
// code_challenge, code_challenge_method, state, then nonce, prompt, screen_hint, connection,
// login_hint, ui_locales when present (an empty text counts as present), form-encoded.
std::expected<std::string, Auth0Error> build_authorize_url(const Auth0Config& config,
                                                           const AuthorizeParams& params);

struct BegunLogin {
  LoginAttempt attempt;
  std::string auth_url;
};

// Replaces any pending attempt with the new one; on failure nothing is stored.
std::expected<BegunLogin, Auth0Error> begin_login(const AuthStore& store, const Auth0Config& config,
                                                  const LoginRequest& request);

}  // namespace tavio::auth0
