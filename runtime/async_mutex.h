#pragma once
// A mutex for coroutines that guards a value of type T. Waiters get the lock first-come
// first-served; a cancelled waiter leaves the line and never receives the lock later. The guard
// may be held across awaits and unlocks when it is destroyed (also when its task is aborted).
// Plain threads lock with lock_blocking(), never from a runtime worker.
//
// A caller whose turn is decided before its task runs (an IPC call, in the order calls arrive)
// takes its place with reserve() on the thread that decides, and later awaits lock(place): the
// task then gets the lock in the order of the reservations, however the tasks were scheduled.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "runtime/time.h"
#include "runtime/wait_queue.h"

namespace tavio::runtime {

class LockPlace;

namespace detail {

// The lock itself, shared by every AsyncMutex<T>.
class LockCore {
 public:
  class Ticket;

  LockCore();

  bool try_acquire();
  boost::asio::awaitable<void> acquire();
  void acquire_blocking();
  // Hands the lock straight to the first waiter, if any.
  void release();

  // A place in line taken now: the lock itself when it is free, else the last place.
  LockPlace reserve();
  // Waits for the turn of a place of this lock.
  boost::asio::awaitable<void> acquire(LockPlace place);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace detail

// A place in an AsyncMutex's line, taken by reserve(). Empty when default-constructed or moved
// from. Dropped unused, it leaves the line, and hands the lock on if its turn had come.
class LockPlace {
 public:
  LockPlace() noexcept;
  LockPlace(LockPlace&& other) noexcept;
  LockPlace& operator=(LockPlace&& other) noexcept;
  ~LockPlace();

  explicit operator bool() const noexcept { return ticket_ != nullptr; }

 private:
  friend class detail::LockCore;
  explicit LockPlace(std::unique_ptr<detail::LockCore::Ticket> ticket) noexcept;
  std::unique_ptr<detail::LockCore::Ticket> ticket_;
};

template <typename T = std::monostate>
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }

    T& operator*() const { return mutex_->value_; }
    T* operator->() const { return &mutex_->value_; }

    // Releases the lock before the guard goes away.
    void unlock() {
      if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->core_.release();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  explicit AsyncMutex(T value) : value_(std::move(value)) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock() {
    if (!core_.try_acquire()) co_await core_.acquire();
    co_return Guard(this);
  }

  // Takes a place in line now, from any thread (see the header's comment).
  LockPlace reserve() { return core_.reserve(); }

  // The lock at the turn of `place`, a place in this mutex's line; an empty place queues now.
  boost::asio::awaitable<Guard> lock(LockPlace place) {
    if (!place) co_return co_await lock();
    co_await core_.acquire(std::move(place));
    co_return Guard(this);
  }

  // Waits at most `duration` on the run time's clock; Elapsed when the lock did not come.
  boost::asio::awaitable<std::expected<Guard, Elapsed>> lock_for(Duration duration) {
    auto locking = lock();
    co_return co_await timeout(duration, std::move(locking));
  }

  // Never waits; nothing when the lock is held or others wait for it.
  std::optional<Guard> try_lock() {
    if (!core_.try_acquire()) return std::nullopt;
    return Guard(this);
  }

  // For plain threads: blocks until the lock is free. Deadlocks if called on a runtime worker
  // while a task there holds the lock.
  Guard lock_blocking() {
    core_.acquire_blocking();
    return Guard(this);
  }

 private:
  detail::LockCore core_;
  T value_{};
};

}  // namespace tavio::runtime
