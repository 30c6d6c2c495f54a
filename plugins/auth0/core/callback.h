#pragma once
// Completing a login from its callback URL: checks against the pending attempt, the code
// exchange with the attempt's PKCE verifier, and saving the session.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "plugins/auth0/auth0_config.h"
#include "plugins/auth0/dto/auth_payloads.h"
#include "plugins/auth0/error/auth0_error.h"
#include "plugins/auth0/store/auth_store.h"

namespace tavio::auth0 {

struct CallbackError {
  Auth0Error error;
  std::optional<std::string> attempt_id;  // once the pending attempt was taken
  std::optional<std::string> state;       // once read from the URL
};

// The exchange's JSON body: "client_id", "code", "code_verifier", "grant_type",
// "redirect_uri" (the configured one), in that order.
std::string code_exchange_body(const Auth0Config& config, const std::string& code, const std::string& verifier);

// A callback whose state differs from the pending attempt's leaves that attempt pending: a
// link any page can open must not cancel the login in progress. The code never reaches a log.
boost::asio::awaitable<std::expected<AuthSessionResponse, CallbackError>> process_auth_callback(
    AuthStore store, Auth0Config config, std::string url);

}  // namespace tavio::auth0
