#pragma once
// The latest value with a version. Receivers read it at any time (borrow() does not mark it
// seen) and wait with changed() for a version newer than the one they last saw; values sent in
// between are not queued. changed() fails with "closed" once the sender is gone and nothing
// newer is left to see. Usable from coroutines and plain threads alike.

#include <boost/asio/awaitable.hpp>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/channel_error.h"
#include "runtime/channel_wait.h"
#include "runtime/wait_queue.h"

namespace tavio::runtime {

namespace detail {

template <typename T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 1;
  WaitQueue waiters;  // readiness of every receiver

  void publish() {
    ++version;
    waiters.wake_all();
  }
};

}  // namespace detail

namespace watch {

template <typename T>
class Sender;
template <typename T>
class Receiver;

// The receiver starts having seen `initial`.
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(T initial);

template <typename T>
class Sender {
 public:
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Stores the value only while some receiver exists; otherwise "closed" with the value handed
  // back. Use send_replace() to store it regardless (for receivers subscribed later).
  std::expected<void, SendError<T>> send(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->receivers == 0) {
      return std::unexpected(SendError<T>{ChannelError::closed(), std::move(value)});
    }
    state_->value = std::move(value);
    state_->publish();
    return {};
  }

  // Stores the value whether or not anyone listens; returns the previous one.
  T send_replace(T value) {
    std::lock_guard lock(state_->mutex);
    std::swap(state_->value, value);
    state_->publish();
    return value;
  }

  // Changes the value in place and notifies. `modify(T&)` runs under the channel's lock: it
  // must not call back into the channel.
  template <typename F>
  void send_modify(F&& modify) {
    std::lock_guard lock(state_->mutex);
    std::forward<F>(modify)(state_->value);
    state_->publish();
  }

  // Like send_modify, but notifies only when `modify(T&)` returns true.
  template <typename F>
  bool send_if_modified(F&& modify) {
    std::lock_guard lock(state_->mutex);
    if (!std::forward<F>(modify)(state_->value)) return false;
    state_->publish();
    return true;
  }

  // A copy of the current value.
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A receiver that has seen the current value.
  Receiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return Receiver<T>(state_, state_->version);
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(T);

  explicit Sender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      state_->waiters.wake_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  // A copy has seen what the original has seen.
  Receiver(const Receiver& other) : state_(other.state_), seen_(other.seen_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  // A copy of the latest value; does not mark it seen.
  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A copy of the latest value, marked seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  // Whether a newer version than the last one seen exists; "closed" when none does and the
  // sender is gone.
  std::expected<bool, ChannelError> has_changed() const {
    std::lock_guard lock(state_->mutex);
    if (state_->version != seen_) return true;
    if (!state_->sender_alive) return std::unexpected(ChannelError::closed());
    return false;
  }

  // Marks a newer version seen, or says "empty" (nothing new) or "closed".
  std::expected<void, ChannelError> try_changed() {
    std::lock_guard lock(state_->mutex);
    return mark_seen();
  }

  // Waits for a version newer than the last one seen and marks it seen.
  boost::asio::awaitable<std::expected<void, ChannelError>> changed() {
    return detail::wait_settled<&Receiver::try_changed>(*this);
  }

  // For plain threads: waits at most `timeout` (forever without one).
  std::expected<void, ChannelError> changed_blocking(
      std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt) {
    return detail::settle_blocking(state_->mutex, state_->waiters, timeout,
                                   [this] { return mark_seen(); });
  }

  // Where select parks: woken when try_changed has something other than "empty".
  detail::WaitTarget readiness() const {
    assert(state_);
    return detail::wait_target<&Receiver::ready>(state_, state_->waiters, *this);
  }

 private:
  friend class Sender<T>;
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(T);

  Receiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  std::expected<void, ChannelError> mark_seen() {
    if (state_->version != seen_) {
      seen_ = state_->version;
      return {};
    }
    if (!state_->sender_alive) return std::unexpected(ChannelError::closed());
    return std::unexpected(ChannelError::empty());
  }

  bool ready() const { return state_->version != seen_ || !state_->sender_alive; }

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {Sender<T>(state), Receiver<T>(state, 0)};
}

}  // namespace watch
}  // namespace tavio::runtime
