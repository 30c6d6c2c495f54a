#pragma once
// Trading a refresh token for new tokens at the token endpoint. Stateless: storing the result,
// clearing a rejected token and sharing one refresh among callers belong to the session code.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <string>

#include "plugins/auth0/auth0_config.h"
#include "plugins/auth0/error/auth0_error.h"
#include "plugins/auth0/oauth/token_response.h"

namespace tavio::auth0 {

// Exponential back-off for sends that got no HTTP response at all; a reply of any status is
// never sent again. With these values only a send that failed within the first millisecond
// is repeated.
struct RefreshRetryPolicy {
  std::chrono::milliseconds initial_interval{0};
  double multiplier = 1.5;
  double randomization_factor = 0.5;
  std::chrono::milliseconds max_interval{0};
  std::chrono::microseconds max_elapsed{1000};
};

// The JSON body sent: "client_id", "grant_type" ("refresh_token"), "refresh_token", in that
// order and nothing else.
std::string refresh_request_body(const Auth0Config& config, const std::string& refresh_token);

// 401, and 400/403 with {"error":"invalid_grant"}, give RefreshUnavailable; other statuses
// TokenRequest ("<status>: <body>"); no response or an undecodable 2xx body give Http.
boost::asio::awaitable<std::expected<TokenResponse, Auth0Error>> refresh_tokens_request(
    Auth0Config config, std::string refresh_token, RefreshRetryPolicy policy = {});

}  // namespace tavio::auth0
