#pragma once
// Fan-out channel: every receiver gets its own copy of every value sent after it subscribed, in
// order. Sending never waits. A channel of fixed capacity holds the last `capacity` values and
// overwrites the oldest; a holding channel keeps every value some receiver has still to read,
// up to a weight (bytes, by the caller's measure), and only past that weight drops the oldest.
// A receiver whose unread values were dropped gets "lagged(n)" once (n values it missed), then
// continues with the oldest value still held. "closed" comes once every sender is gone and the
// receiver has drained. A send with no receiver fails and hands the value back. A value is
// released as soon as every receiver that existed when it was sent has read it or gone away.

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
  using Weigh = std::size_t (*)(const T&);

  BroadcastState(std::size_t capacity, std::size_t max_weight, Weigh weigh)
      : capacity(capacity), max_weight(max_weight), weigh(weigh) {}

  struct Slot {
    std::optional<T> value;
    // Receivers that still have to read it. The value is released when this reaches 0, so
    // what it holds (an acknowledgement's sender, say) does not outlive its last reader.
    std::size_t unread = 0;
    std::size_t weight = 0;
  };

  std::mutex mutex;
  // Values from sequence number `head` on; a slot leaves the front once nobody has it to read
  // or when the bound below drops it.
  std::deque<Slot> held;
  std::uint64_t head = 0;
  std::uint64_t tail = 0;  // sequence number of the next value sent
  const std::size_t capacity;    // fixed capacity, or 0 for a holding channel
  const std::size_t max_weight;  // a holding channel's bound
  const Weigh weigh;
  std::size_t held_weight = 0;
  std::size_t senders = 1;
  std::size_t receivers = 1;
  WaitQueue waiters;  // readiness of every receiver: woken all at once

  bool over_bound() const {
    if (capacity > 0) return held.size() > capacity;
    return held_weight > max_weight && held.size() > 1;
  }

  // Drops the front slot; its value goes to `out` so that it dies outside the lock.
  void drop_front(std::vector<std::optional<T>>& out) {
    held_weight -= held.front().weight;
    if (held.front().value) out.push_back(std::move(held.front().value));
    held.pop_front();
    ++head;
  }

  void trim_read(std::vector<std::optional<T>>& out) {
    while (!held.empty() && held.front().unread == 0) drop_front(out);
  }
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

// Holds what is unread, up to `max_weight` as `weigh` measures the values (at least the newest
// value is always held).
template <typename T>
std::pair<Sender<T>, Receiver<T>> holding_channel(std::size_t max_weight,
                                                  std::size_t (*weigh)(const T&));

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
    std::vector<std::optional<T>> dropped;
    std::lock_guard lock(state_->mutex);
    if (state_->receivers == 0) {
      return std::unexpected(SendError<T>{ChannelError::closed(), std::move(value)});
    }
    auto& state = *state_;
    const std::size_t weight = state.weigh ? state.weigh(value) : 1;
    state.held.push_back({std::move(value), state.receivers, weight});
    state.held_weight += weight;
    ++state.tail;
    while (state.over_bound()) state.drop_front(dropped);
    state.waiters.wake_all();
    return state.receivers;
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
  friend std::pair<Sender<T>, Receiver<T>> holding_channel<T>(std::size_t,
                                                              std::size_t (*)(const T&));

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
  friend std::pair<Sender<T>, Receiver<T>> holding_channel<T>(std::size_t,
                                                              std::size_t (*)(const T&));

  Receiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t next)
      : state_(std::move(state)), next_(next) {}

  // Under the lock. A value read by its last reader is moved out; the slots nobody has left to
  // read leave the front (their values are already gone, so nothing dies under the lock).
  std::expected<T, ChannelError> take() {
    auto& state = *state_;
    if (next_ < state.head) {
      const std::uint64_t missed = state.head - next_;
      next_ = state.head;
      return std::unexpected(ChannelError::lagged(missed));
    }
    if (next_ < state.tail) {
      auto& slot = state.held[static_cast<std::size_t>(next_ - state.head)];
      ++next_;
      if (--slot.unread > 0) return T(*slot.value);
      T value = std::move(*slot.value);
      slot.value.reset();
      std::vector<std::optional<T>> none;
      state.trim_read(none);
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
      for (std::uint64_t seq = std::max(next_, state.head); seq < state.tail; ++seq) {
        auto& slot = state.held[static_cast<std::size_t>(seq - state.head)];
        if (slot.unread > 0 && --slot.unread == 0 && slot.value) {
          dropped.push_back(std::move(slot.value));
          slot.value.reset();
        }
      }
      state.trim_read(dropped);
    }
    state_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_ = 0;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  assert(capacity > 0);
  auto state = std::make_shared<detail::BroadcastState<T>>(capacity > 0 ? capacity : 1, 0, nullptr);
  return {Sender<T>(state), Receiver<T>(state, 0)};
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> holding_channel(std::size_t max_weight,
                                                  std::size_t (*weigh)(const T&)) {
  assert(weigh != nullptr);
  auto state = std::make_shared<detail::BroadcastState<T>>(0, max_weight, weigh);
  return {Sender<T>(state), Receiver<T>(state, 0)};
}

}  // namespace broadcast
}  // namespace tavio::runtime
