#pragma once
// Fan-out channel of fixed capacity: every receiver gets its own copy of every value sent after
// it subscribed, in order. Sending never waits: the oldest value is overwritten, and a receiver
// that fell behind gets "lagged(n)" once (n values it missed), then continues with the oldest
// value still held. "closed" comes once every sender is gone and the receiver has drained.
// A send with no receiver fails and hands the value back. A value is released as soon as every
// receiver that existed when it was sent has read it or gone away.

#include <algorithm>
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
#include <vector>

#include "runtime/channel_error.h"
#include "runtime/channel_wait.h"
#include "runtime/wait_queue.h"

namespace tavio::runtime {

namespace detail {

template <typename T>
struct BroadcastState {
  explicit BroadcastState(std::size_t capacity) : ring(capacity), unread(capacity, 0) {}

  std::mutex mutex;
  std::vector<std::optional<T>> ring;
  // Per place: receivers that still have to read the value held there. The value is released
  // when it reaches 0, so what it holds (an acknowledgement's sender, say) does not outlive its
  // last reader.
  std::vector<std::size_t> unread;
  std::uint64_t tail = 0;  // sequence number of the next value sent
  std::size_t senders = 1;
  std::size_t receivers = 1;
  WaitQueue waiters;  // readiness of every receiver: woken all at once

  std::uint64_t oldest() const { return tail > ring.size() ? tail - ring.size() : 0; }
};

}  // namespace detail

namespace broadcast {

template <typename T>
class Sender;
template <typename T>
class Receiver;

// Holds the last `capacity` values (at least 1).
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity);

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

  // Never waits. The number of receivers that will see the value, or "closed" (value handed
  // back) when there is none.
  std::expected<std::size_t, SendError<T>> send(T value) {
    if (!state_) return std::unexpected(SendError<T>{ChannelError::closed(), std::move(value)});
    std::lock_guard lock(state_->mutex);
    if (state_->receivers == 0) {
      return std::unexpected(SendError<T>{ChannelError::closed(), std::move(value)});
    }
    const std::size_t place = state_->tail % state_->ring.size();
    state_->ring[place] = std::move(value);
    state_->unread[place] = state_->receivers;
    ++state_->tail;
    state_->waiters.wake_all();
    return state_->receivers;
  }

  // A receiver that sees only values sent from now on.
  Receiver<T> subscribe() const {
    assert(state_);
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return Receiver<T>(state_, state_->tail);
  }

  std::size_t receiver_count() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);

  explicit Sender(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->waiters.wake_all();
    }
    state_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), next_(other.next_) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      next_ = other.next_;
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The next value (a copy), "lagged(n)", "empty", or "closed".
  std::expected<T, ChannelError> try_recv() {
    if (!state_) return std::unexpected(ChannelError::closed());
    std::lock_guard lock(state_->mutex);
    return take();
  }

  boost::asio::awaitable<std::expected<T, ChannelError>> recv() {
    return detail::wait_settled<&Receiver::try_recv>(*this);
  }

  // For plain threads: waits at most `timeout` (forever without one).
  std::expected<T, ChannelError> recv_blocking(
      std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt) {
    if (!state_) return std::unexpected(ChannelError::closed());
    return detail::settle_blocking(state_->mutex, state_->waiters, timeout,
                                   [this] { return take(); });
  }

  // Where select parks: woken when try_recv has something other than "empty".
  detail::WaitTarget readiness() const {
    assert(state_);
    return detail::wait_target<&Receiver::ready>(state_, state_->waiters, *this);
  }

 private:
  friend class Sender<T>;
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);

  Receiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t next)
      : state_(std::move(state)), next_(next) {}

  std::expected<T, ChannelError> take() {
    auto& state = *state_;
    std::uint64_t oldest = state.oldest();
    if (next_ < oldest) {
      std::uint64_t missed = oldest - next_;
      next_ = oldest;
      return std::unexpected(ChannelError::lagged(missed));
    }
    if (next_ < state.tail) {
      const std::size_t place = next_ % state.ring.size();
      ++next_;
      auto& held = state.ring[place];
      if (--state.unread[place] > 0) return T(*held);
      T value = std::move(*held);
      held.reset();
      return value;
    }
    if (state.senders == 0) return std::unexpected(ChannelError::closed());
    return std::unexpected(ChannelError::empty());
  }

  bool ready() const { return next_ < state_->tail || state_->senders == 0; }

  void release() {
    if (!state_) return;
    std::vector<std::optional<T>> dropped;
    {
      std::lock_guard lock(state_->mutex);
      --state_->receivers;
      // The values this receiver will never read lose a reader; a later subscriber starts at
      // the tail, so a value nobody has left to read is released (outside the lock).
      auto& state = *state_;
      for (std::uint64_t seq = std::max(next_, state.oldest()); seq < state.tail; ++seq) {
        const std::size_t place = seq % state.ring.size();
        if (state.ring[place] && --state.unread[place] == 0) {
          dropped.push_back(std::move(state.ring[place]));
          state.ring[place].reset();
        }
      }
    }
    state_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_ = 0;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  assert(capacity > 0);
  auto state = std::make_shared<detail::BroadcastState<T>>(capacity > 0 ? capacity : 1);
  return {Sender<T>(state), Receiver<T>(state, 0)};
}

}  // namespace broadcast
}  // namespace tavio::runtime
