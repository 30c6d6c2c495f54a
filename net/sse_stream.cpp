#include "net/sse_stream.h"

#include <boost/asio/awaitable.hpp>

namespace tavio::net {

boost::asio::awaitable<std::expected<std::optional<SseEvent>, HttpError>> SseStream::next_event() {
  while (ready_.empty()) {
    auto chunk = co_await response_.next_chunk();
    if (!chunk) co_return std::unexpected(std::move(chunk.error()));
    if (!*chunk) co_return std::optional<SseEvent>{};
    for (auto& ev : parser_.feed(**chunk)) ready_.push_back(std::move(ev));
  }
  SseEvent ev = std::move(ready_.front());
  ready_.pop_front();
  co_return ev;
}

}  // namespace tavio::net
