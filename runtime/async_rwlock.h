#pragma once
// A readers-writer lock for coroutines that guards a value of type T. Readers share it, a
// writer has it alone; the line is first-come first-served, so a waiting writer keeps readers
// that arrive after it out (no writer starves). A cancelled waiter leaves the line without
// ever holding the lock. Plain threads use the *_blocking forms, never from a runtime worker.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

namespace tavio::runtime {

namespace detail {

// The lock itself, shared by every AsyncRwLock<T>.
class RwLockCore {
 public:
  RwLockCore();

  bool try_acquire_read();
  bool try_acquire_write();
  boost::asio::awaitable<void> acquire_read();
  boost::asio::awaitable<void> acquire_write();
  void acquire_read_blocking();
  void acquire_write_blocking();
  void release_read();
  void release_write();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace detail

template <typename T>
class AsyncRwLock {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&& other) noexcept {
      if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    ~ReadGuard() { unlock(); }

    const T& operator*() const { return lock_->value_; }
    const T* operator->() const { return &lock_->value_; }

    void unlock() {
      if (lock_ != nullptr) std::exchange(lock_, nullptr)->core_.release_read();
    }

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&& other) noexcept {
      if (this != &other) {
        unlock();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    ~WriteGuard() { unlock(); }

    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }

    void unlock() {
      if (lock_ != nullptr) std::exchange(lock_, nullptr)->core_.release_write();
    }

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_;
  };

  AsyncRwLock() = default;
  explicit AsyncRwLock(T value) : value_(std::move(value)) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  boost::asio::awaitable<ReadGuard> read() {
    if (!core_.try_acquire_read()) co_await core_.acquire_read();
    co_return ReadGuard(this);
  }

  boost::asio::awaitable<WriteGuard> write() {
    if (!core_.try_acquire_write()) co_await core_.acquire_write();
    co_return WriteGuard(this);
  }

  std::optional<ReadGuard> try_read() {
    if (!core_.try_acquire_read()) return std::nullopt;
    return ReadGuard(this);
  }

  std::optional<WriteGuard> try_write() {
    if (!core_.try_acquire_write()) return std::nullopt;
    return WriteGuard(this);
  }

  ReadGuard read_blocking() {
    core_.acquire_read_blocking();
    return ReadGuard(this);
  }

  WriteGuard write_blocking() {
    core_.acquire_write_blocking();
    return WriteGuard(this);
  }

 private:
  detail::RwLockCore core_;
  T value_{};
};

}  // namespace tavio::runtime
