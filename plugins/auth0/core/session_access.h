#pragma once
// The one way the commands obtain a usable session: the cached one while valid, else new
// tokens for the stored refresh token, one refresh shared by every caller that needs it.

#include <boost/asio/awaitable.hpp>
#include <expected>

#include "plugins/auth0/auth0_config.h"
#include "plugins/auth0/error/auth0_error.h"
#include "plugins/auth0/oauth/refresh_request.h"
#include "plugins/auth0/store/auth_store.h"

namespace tavio::auth0 {

inline constexpr const char* kRefreshFlightKey = "token_refresh";

// Without `force` a valid cached session is answered without storage or network. No stored
// refresh token: RefreshUnavailable, no request. A token the service rejects is deleted. A
// refresh that finishes after a logout is not saved (NotAuthenticated).
boost::asio::awaitable<std::expected<AuthSession, Auth0Error>> get_auth_session(AuthStore store, Auth0Config config,
                                                                               bool force,
                                                                               RefreshRetryPolicy policy = {});

}  // namespace tavio::auth0
