#include "net/body_channel.h"

#include <algorithm>
#include <utility>

namespace tavio::net::detail {

namespace {

// Completes a reader's wait at the end of the body: with its error, or else with `value`.
template <typename T, typename Value>
void complete_at_end(Callback<T>& waiter, const std::optional<HttpError>& error, Value value) {
  if (error) {
    waiter(std::unexpected(*error));
  } else {
    waiter(T(std::move(value)));
  }
}

}  // namespace

bool BodyChannel::push(std::string_view data) {
  Callback<Next> waiter;
  {
    std::lock_guard lock(mu_);
    if (closed_) return true;
    if (rest_waiter_) {
      if (rest_.capacity() < announced_) rest_.reserve(announced_);
      rest_.append(data);
      return true;
    }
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
      // Of a body with a length, a piece joins the one before while the room made for it
      // lasts: a reader that comes late takes what piled up at once, and a body read whole
      // starts from the first piece without a copy. Other streams keep their pieces as they came.
      if (announced_ > 0 && !chunks_.empty() &&
          chunks_.back().capacity() - chunks_.back().size() >= data.size()) {
        chunks_.back().append(data);
      } else {
        std::string& piece = chunks_.emplace_back();
        piece.reserve(std::max(data.size(), std::min(announced_, limit_)));
        piece.append(data);
      }
      return true;
    }
  }
  waiter(Next(std::string(data)));
  return true;
}

void BodyChannel::close(std::optional<HttpError> error) {
  Callback<Next> waiter;
  Callback<Rest> rest_waiter;
  std::string rest;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    error_ = std::move(error);
    if (rest_waiter_) {
      rest_waiter = std::move(rest_waiter_);
      rest_waiter_ = nullptr;
      rest = std::move(rest_);
      rest_ = {};
    }
    if (!waiter_ && !rest_waiter) return;
    waiter = std::move(waiter_);
    waiter_ = nullptr;
    // Data still queued goes first; a waiter exists only when the queue is empty.
  }
  if (rest_waiter) {
    complete_at_end(rest_waiter, error_, std::move(rest));
  } else {
    complete_at_end(waiter, error_, std::nullopt);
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
    complete_at_end(waiter, error, std::nullopt);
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

void BodyChannel::announce(std::size_t size) {
  std::lock_guard lock(mu_);
  announced_ = size;
}

std::string BodyChannel::take_queued() {
  std::string gathered;
  if (chunks_.size() == 1) {
    gathered = std::move(chunks_.front());
  } else if (!chunks_.empty()) {
    gathered.reserve(buffered_);
    for (const auto& chunk : chunks_) gathered += chunk;
  }
  chunks_.clear();
  buffered_ = 0;
  return gathered;
}

std::optional<BodyChannel::Rest> BodyChannel::rest_if_ended() {
  std::lock_guard lock(mu_);
  if (!closed_) return std::nullopt;
  std::string gathered = take_queued();
  if (error_) return Rest(std::unexpected(*error_));
  return Rest(std::move(gathered));
}

bool BodyChannel::rest(Callback<Rest> waiter) {
  std::unique_lock lock(mu_);
  std::string gathered = take_queued();
  if (closed_) {
    std::optional<HttpError> error = error_;
    lock.unlock();
    complete_at_end(waiter, error, std::move(gathered));
    return false;
  }
  rest_ = std::move(gathered);
  rest_waiter_ = std::move(waiter);
  // Everything queued is taken: a paused producer may go on, and will not pause again.
  if (paused_ && !resume_requested_) {
    resume_requested_ = true;
    return true;
  }
  return false;
}

void BodyChannel::cancel_wait() {
  Callback<Next> waiter;
  Callback<Rest> rest_waiter;
  {
    std::lock_guard lock(mu_);
    if (waiter_) {
      waiter = std::move(waiter_);
      waiter_ = nullptr;
    } else if (rest_waiter_) {
      rest_waiter = std::move(rest_waiter_);
      rest_waiter_ = nullptr;
      rest_ = {};
    } else {
      return;
    }
  }
  HttpError cancelled(HttpErrorKind::cancelled, "reading the response was cancelled");
  if (rest_waiter) {
    rest_waiter(std::unexpected(std::move(cancelled)));
  } else {
    waiter(std::unexpected(std::move(cancelled)));
  }
}

std::size_t BodyChannel::buffered() const {
  std::lock_guard lock(mu_);
  return buffered_;
}

}  // namespace tavio::net::detail
