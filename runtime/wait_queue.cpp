#include "runtime/wait_queue.h"

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <condition_variable>

#include "runtime/time.h"

namespace tavio::runtime::detail {

void WaitQueue::push_back(Waiter& waiter) noexcept {
  waiter.queue_ = this;
  waiter.prev_ = tail_;
  waiter.next_ = nullptr;
  if (tail_ != nullptr) {
    tail_->next_ = &waiter;
  } else {
    head_ = &waiter;
  }
  tail_ = &waiter;
  ++size_;
}

void WaitQueue::erase(Waiter& waiter) noexcept {
  if (waiter.queue_ != this) return;
  if (waiter.prev_ != nullptr) {
    waiter.prev_->next_ = waiter.next_;
  } else {
    head_ = waiter.next_;
  }
  if (waiter.next_ != nullptr) {
    waiter.next_->prev_ = waiter.prev_;
  } else {
    tail_ = waiter.prev_;
  }
  waiter.prev_ = nullptr;
  waiter.next_ = nullptr;
  waiter.queue_ = nullptr;
  --size_;
}

bool WaitQueue::wake_one() noexcept {
  Waiter* waiter = head_;
  if (waiter == nullptr) return false;
  erase(*waiter);
  waiter->on_wake();
  return true;
}

std::size_t WaitQueue::wake_all() noexcept {
  std::size_t woken = 0;
  while (wake_one()) ++woken;
  return woken;
}

namespace {

using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

class AsyncWait;

// Every coroutine parked on a primitive, per execution context. When the context shuts down
// it destroys their handlers (and so their coroutine frames), as Asio does with its own
// pending operations; otherwise a task parked forever on a channel it owns would leak.
class ParkedList {
 public:
  void add(AsyncWait& wait);
  void remove(AsyncWait& wait) noexcept;
  void abandon_all();

 private:
  std::mutex mutex_;
  AsyncWait* head_ = nullptr;
};

class ParkedWaiters final : public boost::asio::execution_context::service {
 public:
  using key_type = ParkedWaiters;
  static inline boost::asio::execution_context::id id;

  explicit ParkedWaiters(boost::asio::execution_context& context)
      : service(context), list_(std::make_shared<ParkedList>()) {}

  // Shared, so that a wait destroyed late in the context's teardown never outlives it.
  const std::shared_ptr<ParkedList>& list() const { return list_; }

 private:
  void shutdown() override { list_->abandon_all(); }

  std::shared_ptr<ParkedList> list_;
};

// One parked coroutine: a link in every queue it waits on, its handler, and the one-shot
// decision (`fired_`) between waking, cancellation and shutdown.
class AsyncWait final : public std::enable_shared_from_this<AsyncWait> {
 public:
  AsyncWait(std::span<const WaitTarget> targets, Handler handler,
            boost::asio::any_io_executor executor, std::shared_ptr<ParkedList> registry)
      : links_(std::make_unique<Link[]>(targets.size())),
        link_count_(targets.size()),
        handler_(std::move(handler)),
        executor_(std::move(executor)),
        registry_(std::move(registry)) {
    for (std::size_t i = 0; i < link_count_; ++i) {
      links_[i].owner = this;
      links_[i].target = targets[i];
      links_[i].set_tag(targets[i].tag);
    }
  }

  ~AsyncWait() {
    // A completion dropped unrun (its context shut down) may leave readiness links behind.
    leave_queues(false);
    registry_->remove(*this);
  }

  static void start(std::span<const WaitTarget> targets, std::optional<TimePoint> deadline,
                    Handler handler, boost::asio::any_io_executor executor,
                    const std::shared_ptr<ParkedList>& registry) {
    auto slot = handler.get_cancellation_slot();
    auto wait =
        std::make_shared<AsyncWait>(targets, std::move(handler), std::move(executor), registry);
    wait->self_ = wait;
    registry->add(*wait);
    if (slot.is_connected()) slot.emplace<CancelWait>(CancelWait{wait});
    wait->park();
    if (deadline && !wait->fired_.load(std::memory_order_acquire)) wait->start_timer(*deadline);
  }

  // Called by the first party that decides the outcome; later calls do nothing.
  void fire(boost::system::error_code ec) noexcept {
    if (fired_.exchange(true, std::memory_order_acq_rel)) return;
    result_ = ec;
    // Never inline: the waker may hold the owner's lock, and it may be another task's thread.
    boost::asio::post(executor_, [wait = std::move(self_)] { wait->complete(); });
  }

  void cancel() {
    if (fired_.load(std::memory_order_acquire)) return;
    // Leave every queue first: once out, no grant can reach this waiter any more, and a grant
    // that came earlier has already fired it, so fire() below decides correctly.
    leave_queues(true);
    fire(boost::asio::error::operation_aborted);
  }

  // The context is shutting down: drop the handler without running it.
  void abandon() {
    leave_queues(true);
    if (fired_.exchange(true, std::memory_order_acq_rel)) return;
    Handler handler = std::move(handler_);
    auto keep_alive = std::move(self_);
  }

  AsyncWait* registry_prev = nullptr;
  AsyncWait* registry_next = nullptr;
  bool registered = false;

 private:
  class Link final : public Waiter {
   public:
    using Waiter::set_tag;
    AsyncWait* owner = nullptr;
    WaitTarget target;

   private:
    void on_wake() noexcept override { owner->fire({}); }
  };

  struct CancelWait {
    std::weak_ptr<AsyncWait> wait;
    void operator()(boost::asio::cancellation_type_t type) {
      using boost::asio::cancellation_type;
      if ((type & (cancellation_type::terminal | cancellation_type::partial |
                   cancellation_type::total)) == cancellation_type::none) {
        return;
      }
      if (auto locked = wait.lock()) locked->cancel();
    }
  };

  void park() {
    for (std::size_t i = 0; i < link_count_; ++i) {
      Link& link = links_[i];
      const WaitTarget& target = link.target;
      std::lock_guard lock(*target.mutex);
      if (fired_.load(std::memory_order_acquire)) return;
      if (target.ready != nullptr && target.ready(target.ready_arg)) {
        fire({});
        return;
      }
      target.queue->push_back(link);
    }
  }

  void leave_queues(bool cancelled) {
    for (std::size_t i = 0; i < link_count_; ++i) {
      Link& link = links_[i];
      const WaitTarget& target = link.target;
      std::lock_guard lock(*target.mutex);
      if (!link.parked()) continue;
      target.queue->erase(link);
      if (cancelled && target.on_cancel != nullptr) target.on_cancel(target.cancel_arg);
    }
  }

  // The timer's handler holds this wait until the clock completes it; complete() cancels a
  // timer still pending. Both run on the waiter's executor, one after the other.
  void start_timer(TimePoint deadline) {
    timer_pending_ = true;
    auto on_timer = [wait = shared_from_this()](boost::system::error_code ec) {
      // The finished timer's cancellation handler must not be reached by a later emit.
      wait->timer_signal_.slot().clear();
      wait->timer_pending_ = false;
      if (!ec) wait->fire({});
    };
    current_clock().wait_until(
        deadline, executor_,
        boost::asio::bind_cancellation_slot(timer_signal_.slot(), std::move(on_timer)));
  }

  void complete() {
    if (timer_pending_) timer_signal_.emit(boost::asio::cancellation_type::terminal);
    leave_queues(false);
    registry_->remove(*this);
    Handler handler = std::move(handler_);
    std::move(handler)(result_);
  }

  std::unique_ptr<Link[]> links_;
  std::size_t link_count_;
  Handler handler_;
  // The waiting coroutine's executor, kept in a form that can be required never to block.
  boost::asio::any_io_executor executor_;
  std::shared_ptr<ParkedList> registry_;
  std::atomic<bool> fired_{false};
  bool timer_pending_ = false;
  boost::asio::cancellation_signal timer_signal_;
  boost::system::error_code result_;
  std::shared_ptr<AsyncWait> self_;  // while no outcome is decided
};

void ParkedList::add(AsyncWait& wait) {
  std::lock_guard lock(mutex_);
  wait.registry_prev = nullptr;
  wait.registry_next = head_;
  if (head_ != nullptr) head_->registry_prev = &wait;
  head_ = &wait;
  wait.registered = true;
}

void ParkedList::remove(AsyncWait& wait) noexcept {
  std::lock_guard lock(mutex_);
  if (!wait.registered) return;
  if (wait.registry_prev != nullptr) {
    wait.registry_prev->registry_next = wait.registry_next;
  } else {
    head_ = wait.registry_next;
  }
  if (wait.registry_next != nullptr) wait.registry_next->registry_prev = wait.registry_prev;
  wait.registry_prev = nullptr;
  wait.registry_next = nullptr;
  wait.registered = false;
}

void ParkedList::abandon_all() {
  for (;;) {
    std::shared_ptr<AsyncWait> wait;
    {
      std::lock_guard lock(mutex_);
      AsyncWait* first = head_;
      if (first == nullptr) break;
      head_ = first->registry_next;
      if (head_ != nullptr) head_->registry_prev = nullptr;
      first->registry_next = nullptr;
      first->registered = false;
      // Null when its last owner is already destroying it.
      wait = first->weak_from_this().lock();
    }
    if (wait) wait->abandon();
  }
}

boost::asio::awaitable<void> park_on(std::span<const WaitTarget> targets,
                                     std::optional<TimePoint> deadline = std::nullopt) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                     void(boost::system::error_code)>(
      [targets, deadline](auto handler) {
        auto executor = boost::asio::get_associated_executor(handler);
        auto& parked = boost::asio::use_service<ParkedWaiters>(
            boost::asio::query(executor, boost::asio::execution::context));
        AsyncWait::start(targets, deadline, Handler(std::move(handler)), executor, parked.list());
      },
      boost::asio::use_awaitable);
}

[[noreturn]] void throw_aborted() {
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

class BlockingLink final : public Waiter {
 public:
  explicit BlockingLink(std::uint32_t tag) : Waiter(tag) {}
  std::condition_variable wakeup;
  bool woken = false;

 private:
  void on_wake() noexcept override {
    woken = true;
    wakeup.notify_one();
  }
};

}  // namespace

boost::asio::awaitable<void> wait(WaitTarget target, FunctionRef<void()> give_back) {
  co_await park_on(std::span<const WaitTarget>(&target, 1));
  // Woken, but cancelled before it could resume? Checked through this_coro queries only: a
  // co_await of another awaitable would throw here already, before the grant is given back.
  // (And never with co_await inside an if condition: g++ 12 miscompiles that.)
  auto state = co_await boost::asio::this_coro::cancellation_state;
  bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
  if (throws && state.cancelled() != boost::asio::cancellation_type::none) {
    give_back();
    throw_aborted();
  }
}

boost::asio::awaitable<void> wait_any(std::span<const WaitTarget> targets,
                                      std::optional<TimePoint> deadline) {
  co_await park_on(targets, deadline);
  auto state = co_await boost::asio::this_coro::cancellation_state;
  bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
  if (throws && state.cancelled() != boost::asio::cancellation_type::none) throw_aborted();
}

bool wait_blocking(std::unique_lock<std::mutex>& lock, WaitQueue& queue,
                   std::optional<std::chrono::steady_clock::time_point> deadline,
                   std::uint32_t tag) {
  BlockingLink link(tag);
  queue.push_back(link);
  auto woken = [&link] { return link.woken; };
  if (!deadline) {
    link.wakeup.wait(lock, woken);
    return true;
  }
  if (link.wakeup.wait_until(lock, *deadline, woken)) return true;
  queue.erase(link);
  return false;
}

}  // namespace tavio::runtime::detail
