#pragma once
// HTTP client on libcurl. One HttpClient is a cheap handle: copies share one connection pool,
// so many requests run at once and connections are reused. libcurl runs on the threads of the
// awaiting coroutines' contexts; no request waits for another context's threads.
//
//   auto client = HttpClient::create({.total_timeout = 30s, .connect_timeout = 10s});
//   auto reply = co_await client->send(Request::post(url).json(body));
//   if (!reply) log(reply.error().message()); else use(reply->status, reply->body);
//
// Every request is an awaitable that completes on the awaiting coroutine's executor. Failures
// of the request are values (HttpError); nothing else is thrown, except the one way Asio and
// the run time signal cancellation: when the awaiting task is cancelled (aborted, or a
// time-out around the request passes), the transfer stops at once and the await ends with
// operation_aborted, which the run time turns into a cancelled task or an elapsed time-out.
// TLS certificates and host names are always verified, against the client's CA file when one
// is given; the only exception is the explicit per-client `accept_invalid_certificates`, for
// servers the user chose to trust.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "net/http_error.h"
#include "net/http_request.h"
#include "net/http_response.h"

namespace tavio::net {

namespace detail {
class ClientCore;
class Transfer;
}  // namespace detail

struct ClientOptions {
  // Sent as "User-Agent" unless a request sets its own; empty sends none.
  std::string user_agent{};
  // Trust exactly the certificates in this PEM file instead of the system's store. Unset: the
  // file named by TAVIO_API_CA_FILE when that is set (one setting for every HTTPS client of the
  // program, so tests can point all of them at local servers), else the system's store.
  std::optional<std::filesystem::path> ca_file{};
  // Defaults for requests that set none. Unset: no limit (connect: the library's 300 s).
  std::optional<std::chrono::milliseconds> connect_timeout{};
  std::optional<std::chrono::milliseconds> total_timeout{};
  std::optional<std::chrono::milliseconds> read_idle_timeout{};
  std::size_t max_response_bytes = 256 * 1024 * 1024;
  // Redirects followed per request; 0 returns 3xx answers as they are.
  int max_redirects = 10;
  // Idle connections kept for reuse; unset keeps the library's default.
  std::optional<std::size_t> connection_cache_size{};
  // Skip certificate and host-name checks for this client's connections only (a user's
  // "trust server certificate" choice). Logs a warning naming each host it is used for.
  bool accept_invalid_certificates = false;
};

// A response whose body is read piece by piece as it arrives. The transfer pauses while
// unread data piles up, and stops when this object is destroyed.
class StreamingResponse {
 public:
  StreamingResponse(StreamingResponse&&) noexcept;
  StreamingResponse& operator=(StreamingResponse&&) noexcept;
  ~StreamingResponse();

  const ResponseHead& head() const { return head_; }
  int status() const { return head_.status; }

  // The next piece of the body; std::nullopt once the body has ended. An error when the
  // transfer failed (dropped, timed out...). A cancelled wait (operation_aborted) leaves the
  // stream usable.
  boost::asio::awaitable<std::expected<std::optional<std::string>, HttpError>> next_chunk();
  // Reads the rest of the body into one string (bounded by the request's size limit).
  boost::asio::awaitable<std::expected<std::string, HttpError>> read_to_end();

 private:
  friend class HttpClient;
  StreamingResponse(std::shared_ptr<detail::ClientCore> core,
                    std::shared_ptr<detail::Transfer> transfer, ResponseHead head);

  std::shared_ptr<detail::ClientCore> core_;
  std::shared_ptr<detail::Transfer> transfer_;
  ResponseHead head_;
};

class HttpClient {
 public:
  // Fails when the CA file is unreadable or the transfer machinery cannot start.
  static std::expected<HttpClient, HttpError> create(ClientOptions options = {});

  // Sends the request and reads the whole response body.
  boost::asio::awaitable<std::expected<Response, HttpError>> send(Request request) const;
  // Sends the request and completes once the final response's head has arrived.
  boost::asio::awaitable<std::expected<StreamingResponse, HttpError>> send_streaming(
      Request request) const;

  const ClientOptions& options() const;

  // Transfers still running (finished ones are released at once).
  std::size_t active_transfers_for_test() const;

 private:
  explicit HttpClient(std::shared_ptr<detail::ClientCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ClientCore> core_;
};

}  // namespace tavio::net
