#pragma once
// Internal: the hand-over of a streamed response body from its transfer's engine to the one task
// that reads it. The producer is refused (and pauses its transfer) while `limit` bytes are
// unread; the reader asks for a resume once it has drained half of that. A reader that wants the
// whole rest instead has every later piece appended to one string as it arrives: it never falls
// behind, so the producer never pauses, and only the transfer's size limit bounds that string.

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
  using Rest = std::expected<std::string, HttpError>;

  explicit BodyChannel(std::size_t limit) : limit_(limit) {}

  // Producer. False when the reader is too far behind: the data was not taken and the
  // producer must pause and offer it again after resumed().
  bool push(std::string_view data);
  // Ends the body, with an error when the transfer failed. Later pushes are ignored.
  void close(std::optional<HttpError> error);
  void resumed();
  // The body's announced length (within its size limit): room for it is made once the first
  // byte is there, so that the pieces of a body read whole are not copied twice.
  void announce(std::size_t size);

  // Reader: hands the next piece (or the end, or the error) to `waiter`, now or when it
  // arrives. Only one wait at a time. Returns true when the producer should now be resumed.
  bool next(Callback<Next> waiter);
  // Reader: hands everything from here to the end (or the error) to `waiter`, in one string,
  // once the body has ended. Returns true when the producer should now be resumed.
  bool rest(Callback<Rest> waiter);
  // The same without a wait: the rest when the body has already ended, else nothing.
  std::optional<Rest> rest_if_ended();
  // Completes a pending wait with `cancelled`; the stream stays readable (what a cancelled wait
  // for the rest had gathered is gone with it).
  void cancel_wait();

  std::size_t buffered() const;

 private:
  // Under the lock: the queued pieces, emptied into one string.
  std::string take_queued();

  mutable std::mutex mu_;
  const std::size_t limit_;
  std::deque<std::string> chunks_;
  std::size_t buffered_ = 0;
  bool closed_ = false;
  std::optional<HttpError> error_;
  bool paused_ = false;
  bool resume_requested_ = false;
  Callback<Next> waiter_;
  // A wait for the rest, and what it has gathered so far.
  Callback<Rest> rest_waiter_;
  std::string rest_;
  std::size_t announced_ = 0;
};

}  // namespace tavio::net::detail
