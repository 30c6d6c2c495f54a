#pragma once
// Every address of the identity service, derived afresh from the configured domain on each
// call, and the HTTP client its requests go through.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "plugins/auth0/auth0_config.h"
#include "plugins/auth0/error/auth0_error.h"

namespace tavio::auth0 {

// The domain as an absolute URL: used as written when it starts with "http://" or "https://"
// (bytes compared exactly), else with "https://" in front. Plain http is accepted only for a
// loopback host: tokens never travel unencrypted off the machine.
std::expected<std::string, Auth0Error> issuer_base_url(const Auth0Config& config);

// `reference` (a relative path such as "oauth/token") resolved against the issuer base: a base
// path ending in "/" keeps its segments, otherwise its last segment is replaced.
std::expected<std::string, Auth0Error> identity_url(const Auth0Config& config, std::string_view reference);

std::expected<std::string, Auth0Error> token_endpoint_url(const Auth0Config& config);
std::expected<std::string, Auth0Error> revoke_endpoint_url(const Auth0Config& config);
// "v2/logout?client_id=...[&returnTo=...]", form-encoded.
std::expected<std::string, Auth0Error> build_logout_url(const Auth0Config& config,
                                                        std::optional<std::string_view> return_to);

// 30 s per request, 10 s to connect, redirects not followed (a token request must not be
// re-sent elsewhere). Falls back to the client's default settings when those cannot be had.
std::expected<net::HttpClient, Auth0Error> build_http_client();

}  // namespace tavio::auth0
