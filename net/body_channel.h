#pragma once
// Internal: the hand-over of a streamed response body from its transfer's engine to the one task
// that reads it. The producer is refused (and pauses its transfer) while `limit` bytes are
// unread; the reader asks for a resume once it has drained half of that.

#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/callback.h"
#include "net/http_error.h"

namespace tavio::net::detail {

class BodyChannel {
 public:
  using Next = std::expected<std::optional<std::string>, HttpError>;

  explicit BodyChannel(std::size_t limit) : limit_(limit) {}

  // Producer. False when the reader is too far behind: the data was not taken and the
  // producer must pause and offer it again after resumed().
  bool push(std::string_view data);
  // Ends the body, with an error when the transfer failed. Later pushes are ignored.
  void close(std::optional<HttpError> error);
  void resumed();

  // Reader: hands the next piece (or the end, or the error) to `waiter`, now or when it
  // arrives. Only one wait at a time. Returns true when the producer should now be resumed.
  bool next(Callback<Next> waiter);
  // Completes a pending wait with `cancelled`; the stream stays readable.
  void cancel_wait();

  std::size_t buffered() const;

 private:
  mutable std::mutex mu_;
  const std::size_t limit_;
  std::deque<std::string> chunks_;
  std::size_t buffered_ = 0;
  bool closed_ = false;
  std::optional<HttpError> error_;
  bool paused_ = false;
  bool resume_requested_ = false;
  Callback<Next> waiter_;
};

}  // namespace tavio::net::detail
