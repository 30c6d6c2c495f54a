#pragma once
// A mutex for coroutines that guards a value of type T. Waiters get the lock first-come
// first-served; a cancelled waiter leaves the line and never receives the lock later. The guard
// may be held across awaits and unlocks when it is destroyed (also when its task is aborted).
// Plain threads lock with lock_blocking(), never from a runtime worker.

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

namespace detail {

// The lock itself, shared by every AsyncMutex<T>.
class LockCore {
 public:
  LockCore();

  bool try_acquire();
  boost::asio::awaitable<void> acquire();
  void acquire_blocking();
  // Hands the lock straight to the first waiter, if any.
  void release();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace detail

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
