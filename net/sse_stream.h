#pragma once
// Server-sent events read from a streaming response, one event at a time, as the server
// sends them.
//   auto response = co_await client.send_streaming(Request::post(url).json(body));
//   SseStream events(std::move(*response));
//   while (auto ev = co_await events.next_event()) { if (!*ev) break; use(**ev); }

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <expected>
#include <optional>

#include "net/http_client.h"
#include "net/sse_parser.h"

namespace tavio::net {

class SseStream {
 public:
  explicit SseStream(StreamingResponse response) : response_(std::move(response)) {}

  const ResponseHead& head() const { return response_.head(); }

  // The next event; std::nullopt when the stream has ended (an unterminated last event is
  // dropped); an error when the transfer failed.
  boost::asio::awaitable<std::expected<std::optional<SseEvent>, HttpError>> next_event();

  const SseParser& parser() const { return parser_; }

 private:
  StreamingResponse response_;
  SseParser parser_;
  std::deque<SseEvent> ready_;
};

}  // namespace tavio::net
