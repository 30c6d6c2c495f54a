#pragma once
// One value, sent at most once. The receiver learns "closed" when the sender went away without
// sending (a waiting receiver is woken), and the sender learns when the receiver is gone (its
// value comes back). Usable from coroutines and plain threads alike.

#include <boost/asio/awaitable.hpp>
#include <cassert>
#include <chrono>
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
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;  // false once it sent or went away
  bool receiver_open = true;
  WaitQueue waiters;  // readiness

  std::expected<T, ChannelError> take() {
    if (value) {
      T taken = std::move(*value);
      value.reset();
      return taken;
    }
    if (!sender_alive) return std::unexpected(ChannelError::closed());
    return std::unexpected(ChannelError::empty());
  }

  bool ready() const { return value.has_value() || !sender_alive; }
};

}  // namespace detail

namespace oneshot {

template <typename T>
class Sender;
template <typename T>
class Receiver;

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel();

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

  // Delivers the value; the sender is used up either way. Fails with "closed" (the value handed
  // back) when the receiver is gone or closed, or when this sender already sent.
  std::expected<void, SendError<T>> send(T value) {
    auto state = std::move(state_);
    if (!state) return std::unexpected(SendError<T>{ChannelError::closed(), std::move(value)});
    std::lock_guard lock(state->mutex);
    state->sender_alive = false;
    if (!state->receiver_open) {
      return std::unexpected(SendError<T>{ChannelError::closed(), std::move(value)});
    }
    state->value.emplace(std::move(value));
    state->waiters.wake_all();
    return {};
  }

  // True when a send could no longer be received.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_open;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();

  explicit Sender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
      state_->waiters.wake_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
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

  // The value, "empty" while it may still come, or "closed" (sender gone unsent, or the value
  // was already received).
  std::expected<T, ChannelError> try_recv() {
    if (!state_) return std::unexpected(ChannelError::closed());
    std::lock_guard lock(state_->mutex);
    return state_->take();
  }

  boost::asio::awaitable<std::expected<T, ChannelError>> recv() {
    return detail::wait_settled<&Receiver::try_recv>(*this);
  }

  // For plain threads: waits at most `timeout` (forever without one).
  std::expected<T, ChannelError> recv_blocking(
      std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt) {
    if (!state_) return std::unexpected(ChannelError::closed());
    return detail::settle_blocking(state_->mutex, state_->waiters, timeout,
                                   [this] { return state_->take(); });
  }

  // Refuses the value from now on; one already sent can still be received.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_open = false;
  }

  // Where select parks: woken when try_recv has something other than "empty".
  detail::WaitTarget readiness() const {
    assert(state_);
    return detail::wait_target<&detail::OneshotState<T>::ready>(state_, state_->waiters, *state_);
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();

  explicit Receiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_open = false;
      dropped.swap(state_->value);
    }
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace oneshot
}  // namespace tavio::runtime
