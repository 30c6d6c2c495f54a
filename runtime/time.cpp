/*
 * Implements sleeps, timeouts and periodic ticks on the clock that is current where they are
 * called. A timeout spawns its operation on a strand shared with the deadline's wait, and
 * whichever ends first cancels the other. The caller resumes only once the operation has ended or
 * been dropped, since a late value still counts. Failures are recorded in an OperationEnd by the
 * operation's own frame, while Race keeps the flags that tell a passed deadline from a cancelled
 * caller.
 */
#include "runtime/time.h"

#include <algorithm>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "runtime/runtime.h"

namespace tavio::runtime {

namespace asio = boost::asio;

Clock& current_clock() {
  if (auto* runtime = Runtime::current()) return runtime->clock();
  return real_clock();
}

TimePoint now() { return current_clock().now(); }

TimePoint saturating_add(TimePoint from, Duration by) {
  // The limit is shifted by `by` instead of adding first, so the check itself cannot overflow: an
  // hour added to max - 1s finds `from` above max - 1h and gives max. Testing the sign first keeps
  // the subtraction in range too.
  if (by > Duration::zero() && from > TimePoint::max() - by) return TimePoint::max();
  if (by < Duration::zero() && from < TimePoint::min() - by) return TimePoint::min();
  return from + by;
}

// The two sleeps are one frame each, not one calling the other: a cancelled sleep unwinds
// through every frame between its wait and its caller.
asio::awaitable<void> sleep(Duration duration) {
  auto executor = co_await asio::this_coro::executor;
  Clock& clock = current_clock();
  const TimePoint deadline = saturating_add(clock.now(), duration);
  // A steady_timer follows real time, so a virtual clock has to do the waiting itself.
  if (!clock.is_virtual()) {
    asio::steady_timer timer(executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
    co_return;
  }
  co_await async_wait_until(clock, executor, deadline, asio::use_awaitable);
}

asio::awaitable<void> sleep_until(TimePoint deadline) {
  auto executor = co_await asio::this_coro::executor;
  Clock& clock = current_clock();
  if (!clock.is_virtual()) {
    asio::steady_timer timer(executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
    co_return;
  }
  co_await async_wait_until(clock, executor, deadline, asio::use_awaitable);
}

std::string Elapsed::to_string() const { return "deadline has elapsed"; }

namespace detail {

namespace {

using RaceWaiter = WaitHandler;

// `error` must not be null, as std::rethrow_exception requires an exception to throw.
bool is_aborted_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// The operation, its deadline and its caller. The operation's end and the deadline are handled
// on `strand`, which is also the only place the two signals are emitted.
struct Race : std::enable_shared_from_this<Race> {
  explicit Race(asio::strand<asio::any_io_executor> strand) : strand(std::move(strand)) {}

  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal operation_signal;
  asio::cancellation_signal deadline_signal;

  // Guards the members below it. The strand is not enough, because callers register and get
  // cancelled from outside it.
  std::mutex mutex;
  bool operation_done = false;
  // What escaped the operation's own catch: only a cancellation before it started.
  std::exception_ptr operation_error;
  bool deadline_passed = false;
  bool caller_cancelled = false;
  std::optional<RaceWaiter> caller;

  void on_operation_done(std::exception_ptr error) {
    std::optional<RaceWaiter> waiting;
    {
      std::lock_guard lock(mutex);
      operation_done = true;
      operation_error = std::move(error);
      // Taking the caller out under the lock lets it be completed once at most. If none is
      // registered yet, add_caller will see operation_done and complete at once.
      waiting.swap(caller);
    }
    // Withdraws the deadline's wait from the clock. If that wait has already completed and its
    // handler is still queued, on_deadline returns at its operation_done check.
    deadline_signal.emit(asio::cancellation_type::terminal);
    if (waiting) detail::post_completion(strand, std::move(*waiting), {});
  }

  void on_deadline() {
    {
      std::lock_guard lock(mutex);
      if (operation_done) return;
      deadline_passed = true;
    }
    // Emitted after unlocking because emit runs the slot's handler inline, and the mutex is not
    // recursive.
    operation_signal.emit(asio::cancellation_type::terminal);
  }

  // The caller is cancelled: pass it on to the operation, and keep waiting for its end.
  void on_caller_cancelled() {
    {
      std::lock_guard lock(mutex);
      if (operation_done) return;
      // Set before the post below, so a deadline that passes meanwhile cannot turn the caller's
      // cancellation into an elapsed timeout.
      caller_cancelled = true;
    }
    // Cancellation may arrive on another thread, so the emit moves to the strand. The operation
    // can end while this is queued, hence the second check.
    asio::post(strand, [self = shared_from_this()] {
      {
        std::lock_guard lock(self->mutex);
        if (self->operation_done) return;
      }
      self->operation_signal.emit(asio::cancellation_type::terminal);
    });
  }

  void add_caller(RaceWaiter waiter) {
    auto slot = asio::get_associated_cancellation_slot(waiter);
    std::unique_lock lock(mutex);
    if (operation_done) {
      lock.unlock();
      detail::post_completion(strand, std::move(waiter), {});
      return;
    }
    if (slot.is_connected()) {
      // Holds a weak reference, so a handler left in the caller's slot does not keep the race
      // alive.
      slot.template emplace<CancelCaller>(CancelCaller{weak_from_this()});
    }
    caller.emplace(std::move(waiter));
  }

  struct CancelCaller {
    std::weak_ptr<Race> race;
    void operator()(asio::cancellation_type_t type) {
      if (type == asio::cancellation_type::none) return;
      if (auto locked = race.lock()) locked->on_caller_cancelled();
    }
  };
};

// The operation's completion handler. Dropped without a call (its runtime shut down) it
// releases the caller instead of leaving it waiting forever.
class OperationExit {
 public:
  explicit OperationExit(std::shared_ptr<Race> race)
      : race_(std::move(race)), slot_(race_->operation_signal.slot()) {}
  // A moved-from exit has a null race_, so its destructor releases nobody.
  OperationExit(OperationExit&&) noexcept = default;
  OperationExit& operator=(OperationExit&&) = delete;
  ~OperationExit() {
    if (!race_) return;
    std::optional<RaceWaiter> waiting;
    {
      std::lock_guard lock(race_->mutex);
      waiting.swap(race_->caller);
    }
    if (waiting) {
      // The error makes the await in run_until throw, so no outcome is read for an operation that
      // never reported one.
      detail::post_completion(race_->strand, std::move(*waiting), asio::error::operation_aborted);
    }
  }

  void operator()(std::exception_ptr error) {
    // Nulling race_ first keeps the destructor from treating a completed operation as dropped.
    std::exchange(race_, nullptr)->on_operation_done(std::move(error));
  }

  // The slot as a member, not through a binder: the slot's handler then holds no executor.
  using cancellation_slot_type = asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }

 private:
  // Must stay declared before slot_: the constructor initializes slot_ through race_, the
  // parameter being moved from by then.
  std::shared_ptr<Race> race_;
  cancellation_slot_type slot_;
};

// The void operation's frame, catching like store_into.
asio::awaitable<void> run_recorded(asio::awaitable<void> operation, OperationEnd& end) {
  try {
    co_await std::move(operation);
  } catch (const boost::system::system_error& e) {
    end.record(std::current_exception(), &e);
  } catch (...) {
    end.record(std::current_exception(), nullptr);
  }
}

}  // namespace

void OperationEnd::record(std::exception_ptr caught,
                          const boost::system::system_error* as_system_error) {
  error = std::move(caught);
  aborted = as_system_error != nullptr && as_system_error->code() == asio::error::operation_aborted;
}

asio::awaitable<bool> run_until(TimePoint deadline, asio::awaitable<void> operation,
                                OperationEnd& end) {
  auto executor = co_await asio::this_coro::executor;
  Clock& clock = current_clock();
  auto race = std::make_shared<Race>(asio::make_strand(executor));

  // The operation may finish before the caller is registered below; add_caller handles that order.
  asio::co_spawn(race->strand, std::move(operation), OperationExit(race));
  clock.wait_until(deadline, race->strand,
                   asio::bind_executor(race->strand, asio::bind_cancellation_slot(
                                                         race->deadline_signal.slot(),
                                                         [race](boost::system::error_code ec) {
                                                           if (!ec) race->on_deadline();
                                                         })));

  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto initiate = [race](auto handler) { race->add_caller(RaceWaiter(std::move(handler))); };
  // The operation writes to `end` in the caller's frame, so this wait must outlast it. That is why
  // cancelling the caller is forwarded to the operation instead of ending the wait here.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      initiate, asio::use_awaitable);

  std::exception_ptr error;
  bool aborted;
  bool deadline_passed;
  bool caller_cancelled;
  {
    std::lock_guard lock(race->mutex);
    error = end.error;
    aborted = end.aborted;
    if (!error && race->operation_error) {
      // Cancelled before it began: its frame never ran to catch anything.
      error = race->operation_error;
      aborted = is_aborted_error(error);
    }
    deadline_passed = race->deadline_passed;
    caller_cancelled = race->caller_cancelled;
  }
  // The error decides, not the flags: an operation that catches its cancellation and returns a
  // value gives true even with deadline_passed set.
  if (!error) co_return true;
  // With both flags set the abort is rethrown, so a cancelled caller sees its cancellation and not
  // Elapsed. An abort before the deadline is rethrown too.
  if (aborted && deadline_passed && !caller_cancelled) co_return false;
  std::rethrow_exception(error);
}

}  // namespace detail

asio::awaitable<std::expected<void, Elapsed>> timeout_at(TimePoint deadline,
                                                         asio::awaitable<void> operation) {
  detail::OperationEnd end;
  const bool completed =
      co_await detail::run_until(deadline, detail::run_recorded(std::move(operation), end), end);
  if (!completed) co_return std::unexpected(Elapsed{});
  co_return std::expected<void, Elapsed>{};
}

Interval::Interval(Duration period, MissedTicks missed)
    : Interval(current_clock().now(), period, missed) {}

Interval::Interval(TimePoint first_tick, Duration period, MissedTicks missed)
    : clock_(&current_clock()), next_(first_tick), period_(period), missed_(missed) {
  // tick() divides by the period, and a negative one would move the due times backwards.
  if (period <= Duration::zero())
    throw std::invalid_argument("an interval's period must be positive");
}

asio::awaitable<TimePoint> Interval::tick() {
  auto executor = co_await asio::this_coro::executor;
  // If cancelled, this throws before next_ changes, so the tick stays due.
  co_await async_wait_until(*clock_, executor, next_, asio::use_awaitable);
  const TimePoint due = next_;
  if (missed_ == MissedTicks::burst) {
    // May already be in the past: with a 33 ms period, the tick due at 33 taken at 100 sets 66,
    // and the next call need not wait.
    next_ = saturating_add(due, period_);
  } else {
    // The first point of the grid strictly after the moment this tick is taken.
    const auto late = std::max(clock_->now() - due, Duration::zero());
    // With a 33 ms period, the tick due at 33 taken at 100 is 67 late; 67 / 33 + 1 is 3 periods,
    // so the next is due at 132. Taken at exactly 99, it also gives 132.
    next_ = saturating_add(due, period_ * (late / period_ + 1));
  }
  co_return due;
}

// Drops the pending due time and starts a new grid: with a 10 s period, a reset at 4 s makes the
// next tick due at 14 s.
void Interval::reset() { next_ = saturating_add(clock_->now(), period_); }

}  // namespace tavio::runtime
