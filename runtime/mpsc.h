#pragma once
// Multi-producer single-consumer queue, bounded or unbounded. Each sender's items arrive in the
// order sent; the receiver gets every queued item before "closed" (every sender gone, or the
// receiver closed it). On a full bounded channel waiting senders get places first-come
// first-served, and try_send hands the value back with "full" or "closed". A cancelled send or
// receive leaves no trace. Every call is usable from coroutines and plain threads alike.

#include <boost/asio/awaitable.hpp>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/channel_error.h"
#include "runtime/channel_wait.h"
#include "runtime/clock.h"
#include "runtime/time.h"
#include "runtime/wait_queue.h"

namespace tavio::runtime {

namespace detail {

template <typename T>
struct MpscState {
  explicit MpscState(std::size_t capacity) : capacity(capacity) {}

  std::mutex mutex;
  std::deque<T> items;
  const std::size_t capacity;
  // Places promised to woken senders that have not filled them yet.
  std::size_t reserved = 0;
  std::size_t senders = 1;
  // False once the receiver closed the channel or went away.
  bool accepting = true;
  WaitQueue receive_waiters;  // readiness: woken all at once
  WaitQueue send_waiters;     // each woken sender holds one reserved place

  bool has_room() const { return items.size() + reserved < capacity; }
  // A sender is let through at once only when nobody queued before it.
  bool room_for_newcomer() const { return has_room() && send_waiters.empty(); }
  bool finished() const { return senders == 0 || !accepting; }

  void grant_room() {
    while (has_room() && !send_waiters.empty()) {
      ++reserved;
      send_waiters.wake_one();
    }
  }

  void push(T value) {
    items.push_back(std::move(value));
    receive_waiters.wake_all();
  }

  std::expected<T, ChannelError> take() {
    if (!items.empty()) {
      T value = std::move(items.front());
      items.pop_front();
      grant_room();
      return value;
    }
    if (finished()) return std::unexpected(ChannelError::closed());
    return std::unexpected(ChannelError::empty());
  }

  bool receive_ready() const { return !items.empty() || finished(); }

  bool send_ready() {
    if (!accepting) return true;
    if (!room_for_newcomer()) return false;
    ++reserved;
    return true;
  }
};

}  // namespace detail

namespace mpsc {

template <typename T>
class Sender;
template <typename T>
class Receiver;

// `capacity` places (at least 1).
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity);
// Never full: try_send fails only when the channel is closed.
template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel();

template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Never waits.
  std::expected<void, SendError<T>> try_send(T value) {
    if (!state_) return closed(std::move(value));
    std::lock_guard lock(state_->mutex);
    if (!state_->accepting) return closed(std::move(value));
    if (!state_->has_room()) {
      return std::unexpected(SendError<T>{ChannelError::full(), std::move(value)});
    }
    state_->push(std::move(value));
    return {};
  }

  // Waits for a place. Fails with "closed" (the value handed back) once the receiver is gone.
  boost::asio::awaitable<std::expected<void, SendError<T>>> send(T value) {
    if (!state_) co_return closed(std::move(value));
    auto state = state_;
    {
      std::lock_guard lock(state->mutex);
      if (!state->accepting) co_return closed(std::move(value));
      if (state->room_for_newcomer()) {
        state->push(std::move(value));
        co_return std::expected<void, SendError<T>>{};
      }
    }
    co_await detail::wait(send_target(state), [&state] {
      std::lock_guard lock(state->mutex);
      if (!state->accepting) return;
      --state->reserved;
      state->grant_room();
    });
    std::lock_guard lock(state->mutex);
    if (!state->accepting) co_return closed(std::move(value));
    --state->reserved;
    state->push(std::move(value));
    co_return std::expected<void, SendError<T>>{};
  }

  // Waits for a place at most `limit` on the run time's clock. Fails with "closed" or "timed
  // out", handing the value back: a caller that must not lose the value can try again later.
  boost::asio::awaitable<std::expected<void, SendError<T>>> send_within(T value, Duration limit) {
    if (!state_) co_return closed(std::move(value));
    auto state = state_;
    {
      std::lock_guard lock(state->mutex);
      if (!state->accepting) co_return closed(std::move(value));
      if (state->room_for_newcomer()) {
        state->push(std::move(value));
        co_return std::expected<void, SendError<T>>{};
      }
    }
    auto give_back = [&state] {
      std::lock_guard lock(state->mutex);
      if (!state->accepting) return;
      --state->reserved;
      state->grant_room();
    };
    auto waiting = detail::wait(send_target(state), give_back);
    const auto placed = co_await timeout(limit, std::move(waiting));
    if (!placed) {
      co_return std::unexpected(SendError<T>{ChannelError::timed_out(), std::move(value)});
    }
    std::lock_guard lock(state->mutex);
    if (!state->accepting) co_return closed(std::move(value));
    --state->reserved;
    state->push(std::move(value));
    co_return std::expected<void, SendError<T>>{};
  }

  // For plain threads: waits for a place at most `timeout` (forever without one). Fails with
  // "closed" or "timed out", handing the value back.
  std::expected<void, SendError<T>> send_blocking(
      T value, std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt) {
    if (!state_) return closed(std::move(value));
    auto deadline = detail::deadline_after(timeout);
    std::unique_lock lock(state_->mutex);
    if (!state_->accepting) return closed(std::move(value));
    if (!state_->room_for_newcomer()) {
      if (!detail::wait_blocking(lock, state_->send_waiters, deadline)) {
        return std::unexpected(SendError<T>{ChannelError::timed_out(), std::move(value)});
      }
      if (!state_->accepting) return closed(std::move(value));
      --state_->reserved;
    }
    state_->push(std::move(value));
    return {};
  }

  // True once the receiver closed the channel or went away.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->accepting;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
  friend std::pair<Sender<T>, Receiver<T>> unbounded_channel<T>();

  explicit Sender(std::shared_ptr<detail::MpscState<T>> state) : state_(std::move(state)) {}

  static std::unexpected<SendError<T>> closed(T value) {
    return std::unexpected(SendError<T>{ChannelError::closed(), std::move(value)});
  }

  static detail::WaitTarget send_target(const std::shared_ptr<detail::MpscState<T>>& state) {
    return detail::wait_target<&detail::MpscState<T>::send_ready>(state, state->send_waiters,
                                                                  *state);
  }

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->receive_waiters.wake_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::MpscState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The next item, or "empty", or "closed" once nothing more can come.
  std::expected<T, ChannelError> try_recv() {
    if (!state_) return std::unexpected(ChannelError::closed());
    std::lock_guard lock(state_->mutex);
    return state_->take();
  }

  // Waits for the next item; "closed" once every sender is gone and the queue is drained.
  boost::asio::awaitable<std::expected<T, ChannelError>> recv() {
    return detail::wait_settled<&Receiver::try_recv>(*this);
  }

  // For plain threads: waits at most `timeout` (forever without one).
  std::expected<T, ChannelError> recv_blocking(
      std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt) {
    if (!state_) return std::unexpected(ChannelError::closed());
    return detail::settle_blocking(state_->mutex, state_->receive_waiters, timeout,
                                   [this] { return state_->take(); });
  }

  // Refuses further sends (waiting senders get "closed"); queued items can still be received.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->accepting = false;
    state_->send_waiters.wake_all();
  }

  // Where select parks: woken when try_recv has something other than "empty".
  detail::WaitTarget readiness() const {
    assert(state_);
    return detail::wait_target<&detail::MpscState<T>::receive_ready>(
        state_, state_->receive_waiters, *state_);
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
  friend std::pair<Sender<T>, Receiver<T>> unbounded_channel<T>();

  explicit Receiver(std::shared_ptr<detail::MpscState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->accepting = false;
      state_->send_waiters.wake_all();
      dropped.swap(state_->items);
    }
    state_.reset();
  }

  std::shared_ptr<detail::MpscState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  assert(capacity > 0);
  auto state = std::make_shared<detail::MpscState<T>>(capacity > 0 ? capacity : 1);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::MpscState<T>>(std::numeric_limits<std::size_t>::max());
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace mpsc
}  // namespace tavio::runtime
