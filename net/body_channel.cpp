#include "net/body_channel.h"

#include <utility>

namespace tavio::net::detail {

bool BodyChannel::push(std::string_view data) {
  Callback<Next> waiter;
  {
    std::lock_guard lock(mu_);
    if (closed_) return true;
    if (waiter_) {
      waiter = std::move(waiter_);
      waiter_ = nullptr;
    } else {
      // Accept while below the limit even if this piece crosses it, so that a piece larger
      // than the limit cannot stall the stream for ever.
      if (buffered_ >= limit_) {
        paused_ = true;
        return false;
      }
      buffered_ += data.size();
      chunks_.emplace_back(data);
      return true;
    }
  }
  waiter(Next(std::string(data)));
  return true;
}

void BodyChannel::close(std::optional<HttpError> error) {
  Callback<Next> waiter;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    error_ = std::move(error);
    if (!waiter_) return;
    waiter = std::move(waiter_);
    waiter_ = nullptr;
    // Data still queued goes first; a waiter exists only when the queue is empty.
  }
  if (error_) {
    waiter(std::unexpected(*error_));
  } else {
    waiter(Next(std::nullopt));
  }
}

void BodyChannel::resumed() {
  std::lock_guard lock(mu_);
  paused_ = false;
  resume_requested_ = false;
}

bool BodyChannel::next(Callback<Next> waiter) {
  std::unique_lock lock(mu_);
  if (!chunks_.empty()) {
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    buffered_ -= chunk.size();
    bool resume = false;
    if (paused_ && !resume_requested_ && buffered_ <= limit_ / 2) {
      resume_requested_ = true;
      resume = true;
    }
    lock.unlock();
    waiter(Next(std::move(chunk)));
    return resume;
  }
  if (closed_) {
    std::optional<HttpError> error = error_;
    lock.unlock();
    if (error) {
      waiter(std::unexpected(std::move(*error)));
    } else {
      waiter(Next(std::nullopt));
    }
    return false;
  }
  waiter_ = std::move(waiter);
  // An empty queue while paused cannot happen (pausing needs a full queue), but make sure a
  // reader never waits on a producer that waits for it.
  if (paused_ && !resume_requested_) {
    resume_requested_ = true;
    return true;
  }
  return false;
}

void BodyChannel::cancel_wait() {
  Callback<Next> waiter;
  {
    std::lock_guard lock(mu_);
    if (!waiter_) return;
    waiter = std::move(waiter_);
    waiter_ = nullptr;
  }
  waiter(
      std::unexpected(HttpError(HttpErrorKind::cancelled, "reading the response was cancelled")));
}

std::size_t BodyChannel::buffered() const {
  std::lock_guard lock(mu_);
  return buffered_;
}

}  // namespace tavio::net::detail
