/*
 * Ends a session in a fixed order: the stored refresh token is loaded and revoked at the service,
 * the local session is signed out, and a browser address is built if the request asks for it.
 * Revocation needs the token, so it has to come before the sign-out that deletes it. Its failure
 * becomes a warning, while a failed sign-out or address ends the call with an error.
 */
#include "plugins/auth0/core/logout.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "plugins/auth0/oauth/identity_addresses.h"
#include "plugins/auth0/oauth/identity_post.h"

namespace tavio::auth0 {

namespace {

constexpr const char* kLogoutTarget = "auth0::logout";

boost::asio::awaitable<std::expected<void, Auth0Error>> revoke(Auth0Config config, std::string refresh_token) {
  auto url = revoke_endpoint_url(config);
  if (!url) co_return std::unexpected(url.error());
  auto body = revocation_body(config, refresh_token);
  auto sent = co_await post_identity_json(*std::move(url), std::move(body), false);
  if (!sent) co_return std::unexpected(sent.error());
  co_return std::expected<void, Auth0Error>{};
}

}  // namespace

std::string revocation_body(const Auth0Config& config, const std::string& refresh_token) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["client_id"] = config.client_id;
  body["token"] = refresh_token;
  // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw. The
  // ordered object keeps client_id ahead of token.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

boost::asio::awaitable<std::expected<LogoutResponse, Auth0Error>> logout_and_revoke(AuthStore store,
                                                                                    Auth0Config config,
                                                                                    LogoutRequest request) {
  auto loaded = store.load_refresh_token(config);
  // A load error counts like a missing token: no revocation is sent and the sign-out still runs.
  if (loaded && loaded->has_value()) {
    auto revoked = co_await revoke(config, std::move(**loaded));
    if (!revoked) TAVIO_WARN(kLogoutTarget, "Failed to revoke refresh token: {}", revoked.error().message());
  }
  if (auto cleared = store.sign_out(config); !cleared) co_return std::unexpected(cleared.error());
  LogoutResponse response;
  if (request.clear_browser_session.value_or(false)) {
    std::optional<std::string_view> return_to;
    if (request.return_to) return_to = *request.return_to;
    auto url = build_logout_url(config, return_to);
    // By now the local sign-out is done, so this error does not mean that the user is still signed
    // in.
    if (!url) co_return std::unexpected(url.error());
    response.browser_logout_url = *std::move(url);
  }
  co_return response;
}

}  // namespace tavio::auth0
