/*
 * Sends a refresh token to the token endpoint and turns the answer into tokens or an error. The
 * address, client and body are prepared once; the loop then sends until a reply arrives or the
 * time budget runs out. The first reply, whatever its status, goes to the classifier and ends the
 * loop, so only sends without a response are repeated.
 */
#include "plugins/auth0/oauth/refresh_request.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>

#include "base/body_text.h"
#include "base/log.h"
#include "net/http_client.h"
#include "plugins/auth0/oauth/identity_addresses.h"
#include "runtime/time.h"

namespace tavio::auth0 {

namespace {

using Variant = Auth0Error::Variant;

// Tests select the captured warnings by this exact target.
constexpr const char* kRefreshRequestTarget = "auth0::oauth";

// Draws a wait evenly around the interval and cuts it to whole milliseconds: 100 ms with factor
// 0.5 gives 50 to 150 ms, with factor 0 exactly 100. The engine is per thread, so concurrent
// refreshes need no lock.
std::chrono::milliseconds randomized(std::chrono::milliseconds interval, double factor) {
  if (interval.count() == 0) return interval;
  thread_local std::mt19937_64 random{std::random_device{}()};
  const double base = static_cast<double>(interval.count());
  std::uniform_real_distribution<double> spread(base * (1 - factor), base * (1 + factor));
  return std::chrono::milliseconds(static_cast<std::int64_t>(spread(random)));
}

boost::asio::awaitable<std::expected<TokenResponse, Auth0Error>> classify(net::StreamingResponse reply) {
  const int status = reply.status();
  // Decided before the body is read, so an empty, broken or unexpected 401 body makes no
  // difference.
  if (status == 401) co_return std::unexpected(Auth0Error(Variant::RefreshUnavailable));
  auto body = co_await reply.read_to_end();
  if (reply.head().is_success()) {
    if (!body) co_return std::unexpected(Auth0Error(Variant::Http, body.error().message()));
    auto decoded = decode_token_response(*body);
    if (!decoded) co_return std::unexpected(Auth0Error(Variant::Http, decoded.error()));
    co_return *std::move(decoded);
  }
  const std::string text =
      body ? decode_body_text(*body, reply.head().headers.get("Content-Type").value_or("")) : "unable to read body";
  // The error code is compared exactly. A body that is not JSON, or another code such as
  // "invalid_request", falls through to TokenRequest with the status and text.
  if (status == 400 || status == 403) {
    auto refused = decode_token_error_response(text);
    if (refused && refused->error == "invalid_grant") {
      co_return std::unexpected(Auth0Error(Variant::RefreshUnavailable));
    }
  }
  co_return std::unexpected(Auth0Error(Variant::TokenRequest, std::to_string(status) + ": " + text));
}

}  // namespace

std::string refresh_request_body(const Auth0Config& config, const std::string& refresh_token) {
  // The ordered variant keeps insertion order; the plain json type would sort the members by name.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["client_id"] = config.client_id;
  body["grant_type"] = "refresh_token";
  body["refresh_token"] = refresh_token;
  // Compact output. Invalid UTF-8 in a value is written as U+FFFD; the default handler would throw
  // instead.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

boost::asio::awaitable<std::expected<TokenResponse, Auth0Error>> refresh_tokens_request(
    Auth0Config config, std::string refresh_token, RefreshRetryPolicy policy) {
  auto url = token_endpoint_url(config);
  if (!url) co_return std::unexpected(url.error());
  auto client = build_http_client();
  if (!client) co_return std::unexpected(client.error());
  const std::string body = refresh_request_body(config, refresh_token);

  // Elapsed time is that of real sends, so it is measured on the steady clock even when the
  // run time's clock is virtual; the waits themselves follow the run time.
  const auto started = std::chrono::steady_clock::now();
  auto interval = policy.initial_interval;
  for (;;) {
    // Built anew in each round because sending consumes the request.
    auto request = net::Request::post(*url).bytes(body, "application/json");
    auto reply = co_await client->send_streaming(std::move(request));
    if (reply) {
      auto outcome = co_await classify(*std::move(reply));
      co_return outcome;
    }
    const std::string failure = reply.error().message();
    TAVIO_WARN(kRefreshRequestTarget, "Token refresh network error: {}", failure);
    const auto wait = randomized(interval, policy.randomization_factor);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Gives up before a wait that would overrun the budget. With the default policy the wait is 0
    // and the budget 1000 µs: a failure after 0.4 ms is sent again, one after 1.2 ms is returned.
    if (elapsed > policy.max_elapsed || elapsed + wait > policy.max_elapsed) {
      co_return std::unexpected(Auth0Error(Variant::Http, failure));
    }
    if (wait.count() > 0) co_await runtime::sleep(wait);
    // Grows from the plain interval, not the randomized wait: 100 ms becomes 150, 225, then 337
    // (337.5 cut), up to the cap. The cap applies before randomizing, so a single wait can exceed
    // it.
    interval = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(interval * policy.multiplier),
                        policy.max_interval);
  }
}

}  // namespace tavio::auth0
