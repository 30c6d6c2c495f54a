/*
 * Sends one JSON body and sorts the outcome by how far the exchange got: no reply or an unreadable
 * success body is Http, a success yields the body text, and any other status becomes TokenRequest.
 */
#include "plugins/auth0/oauth/identity_post.h"

#include "base/body_text.h"
#include "net/http_client.h"
#include "plugins/auth0/oauth/identity_addresses.h"

namespace tavio::auth0 {

// The strings are taken by value so the coroutine frame owns them across its suspensions;
// references could outlive the caller's temporaries.
boost::asio::awaitable<std::expected<std::string, Auth0Error>> post_identity_json(std::string url,
                                                                                  std::string body,
                                                                                  bool read_body) {
  using Variant = Auth0Error::Variant;
  auto client = build_http_client();
  if (!client) co_return std::unexpected(client.error());
  auto request = net::Request::post(url).bytes(body, "application/json");
  auto reply = co_await client->send_streaming(std::move(request));
  if (!reply) co_return std::unexpected(Auth0Error(Variant::Http, reply.error().message()));
  const int status = reply->status();
  if (reply->head().is_success()) {
    // The result is empty even if the service sent a body.
    if (!read_body) co_return std::string();
    auto text = co_await reply->read_to_end();
    if (!text) co_return std::unexpected(Auth0Error(Variant::Http, text.error().message()));
    co_return *std::move(text);
  }
  // A failed read here does not replace the status: a 503 whose body breaks off gives "503: unable
  // to read body".
  auto text = co_await reply->read_to_end();
  const std::string shown =
      text ? decode_body_text(*text, reply->head().headers.get("Content-Type").value_or("")) : "unable to read body";
  co_return std::unexpected(Auth0Error(Variant::TokenRequest, std::to_string(status) + ": " + shown));
}

}  // namespace tavio::auth0
