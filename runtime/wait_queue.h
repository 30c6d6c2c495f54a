#pragma once
// Parking for the run time's channels and locks. A primitive keeps its state and one or more
// WaitQueues under one std::mutex; coroutines park with wait()/wait_any(), OS threads with
// wait_blocking(). A parked coroutine always resumes on its own executor (never inline on the
// waking thread); a cancelled one leaves its queue first and then throws operation_aborted.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

namespace tavio::runtime::detail {

// A non-owning reference to a callable, for callbacks that run before the call returns.
template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
                                        std::is_invocable_r_v<R, F&, Args...>>>
  FunctionRef(F&& f) noexcept  // NOLINT(google-explicit-constructor)
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

class WaitQueue;

// One parked party, linked into at most one queue. The tag lets an owner tell kinds of waiters
// apart (readers and writers of a lock).
class Waiter {
 public:
  explicit Waiter(std::uint32_t tag = 0) noexcept : tag_(tag) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  std::uint32_t tag() const noexcept { return tag_; }
  bool parked() const noexcept { return queue_ != nullptr; }

 protected:
  ~Waiter() = default;
  void set_tag(std::uint32_t tag) noexcept { tag_ = tag; }
  // Runs under the owner's lock right after the waiter left its queue. Must not block and must
  // not run user code.
  virtual void on_wake() noexcept = 0;

 private:
  friend class WaitQueue;
  Waiter* prev_ = nullptr;
  Waiter* next_ = nullptr;
  WaitQueue* queue_ = nullptr;
  std::uint32_t tag_;
};

// First-in first-out list of parked waiters. Every call needs the owner's lock.
class WaitQueue {
 public:
  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  bool empty() const noexcept { return head_ == nullptr; }
  std::size_t size() const noexcept { return size_; }
  const Waiter* front() const noexcept { return head_; }

  void push_back(Waiter& waiter) noexcept;
  // No effect unless `waiter` is parked in this queue.
  void erase(Waiter& waiter) noexcept;
  // Unlinks the first waiter and wakes it; false when the queue is empty.
  bool wake_one() noexcept;
  std::size_t wake_all() noexcept;

 private:
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  std::size_t size_ = 0;
};

// One queue a coroutine parks on.
struct WaitTarget {
  // Guards the queue and all that `ready` reads; keeps the owner alive while a waiter is parked.
  std::shared_ptr<std::mutex> mutex;
  WaitQueue* queue = nullptr;
  // Runs under *mutex just before parking: true means there is nothing to wait for. On a queue
  // that hands out grants (a lock, a slot) it takes the grant as it answers true.
  bool (*ready)(void* arg) = nullptr;
  void* ready_arg = nullptr;
  // Runs under *mutex after a cancelled waiter has left the queue, for owners whose grants
  // depend on who is queued (a writer leaving may let readers in).
  void (*on_cancel)(void* arg) = nullptr;
  void* cancel_arg = nullptr;
  std::uint32_t tag = 0;
};

// Parks on one queue until woken. Cancelled while parked: leaves the queue and throws
// operation_aborted. Woken (granted) but cancelled before it could resume: runs `give_back`
// (without the lock) and throws operation_aborted, so a cancelled wait never keeps a grant.
boost::asio::awaitable<void> wait(WaitTarget target, FunctionRef<void()> give_back);

// Parks on several readiness queues (queues woken with wake_all, never handing out grants)
// until one of them wakes or `deadline` (on the run time's clock) has come; with neither it
// waits until cancelled. Throws operation_aborted when cancelled, even if it was woken in the
// meantime.
boost::asio::awaitable<void> wait_any(
    std::span<const WaitTarget> targets,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Parks the calling OS thread on `queue`; `lock` holds the owner's mutex and is held again on
// return. True when woken, false when the deadline passed first (the waiter has left the queue).
bool wait_blocking(std::unique_lock<std::mutex>& lock, WaitQueue& queue,
                   std::optional<std::chrono::steady_clock::time_point> deadline,
                   std::uint32_t tag = 0);

// The deadline of a blocking call with an optional time-out.
inline std::optional<std::chrono::steady_clock::time_point> deadline_after(
    std::optional<std::chrono::steady_clock::duration> timeout) {
  if (!timeout) return std::nullopt;
  return std::chrono::steady_clock::now() + *timeout;
}

}  // namespace tavio::runtime::detail
