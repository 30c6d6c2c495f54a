#pragma once
// Signing out: revoke the stored refresh token (best effort), forget the session, delete the
// token, and build the browser-logout address when asked.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "plugins/auth0/auth0_config.h"
#include "plugins/auth0/dto/auth_payloads.h"
#include "plugins/auth0/error/auth0_error.h"
#include "plugins/auth0/store/auth_store.h"

namespace tavio::auth0 {

// "client_id" then "token", as JSON.
std::string revocation_body(const Auth0Config& config, const std::string& refresh_token);

// A failed revocation is logged and the local sign-out goes on. Tokens from a refresh or a
// callback still in flight are not saved afterwards.
boost::asio::awaitable<std::expected<LogoutResponse, Auth0Error>> logout_and_revoke(AuthStore store,
                                                                                    Auth0Config config,
                                                                                    LogoutRequest request);

}  // namespace tavio::auth0
