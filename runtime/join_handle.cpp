#include "runtime/join_handle.h"

#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/clock.h"

namespace tavio::runtime {

std::string JoinError::to_string() const {
  if (kind == Kind::cancelled) return "task was cancelled";
  return "task failed: " + message;
}

namespace detail {

namespace {

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool is_operation_aborted(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace

// A joiner that is itself cancelled stops waiting; the task goes on.
struct TaskCore::CancelWaiter {
  std::weak_ptr<TaskCore> core;

  void operator()(boost::asio::cancellation_type_t type) {
    if (type == boost::asio::cancellation_type::none) return;
    auto locked = core.lock();
    if (!locked) return;
    std::optional<Waiter> waiter;
    boost::asio::any_io_executor via;
    {
      std::lock_guard lock(locked->mutex_);
      waiter.swap(locked->waiter_);
      via = std::move(locked->waiter_executor_);
      locked->waiter_executor_ = {};
    }
    if (waiter) post_completion(via, std::move(*waiter), boost::asio::error::operation_aborted);
  }
};

TaskCore::TaskCore(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

TaskCore::~TaskCore() = default;

void TaskCore::abort() {
  boost::asio::any_io_executor executor;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    abort_requested_ = true;
    executor = executor_;
  }
  // The signal belongs to the task's executor: emit it there, and only while the task's frame
  // is still alive (both are decided on that executor, so they cannot interleave).
  boost::asio::post(executor, [self = shared_from_this()] {
    {
      std::lock_guard lock(self->mutex_);
      // Nor once the body has ended (its outcome recorded, not yet published).
      if (self->finished_ || self->ended_) return;
    }
    self->cancel_signal_.emit(boost::asio::cancellation_type::terminal);
  });
}

bool TaskCore::abort_requested() const {
  std::lock_guard lock(mutex_);
  return abort_requested_;
}

void throw_operation_aborted() {
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

bool TaskCore::is_finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

// The body's outcome is recorded when it ends but published to joiners only from the task's
// completion handler, once the task's frame is done with: the joiner then goes on right there,
// on the same thread, so a task's tail and its joiner are one chain of work. Published from the
// body, the joiner and the task's tail were two queued handlers at once, and a run time with
// several workers woke a second worker for every join. Whether the body has ended is a plain
// flag: a task may end while the process exits (on a detached thread), after every static
// object is gone.
void TaskCore::finish() {
  std::lock_guard lock(mutex_);
  if (finished_ || ended_) return;
  ended_ = true;
}

void TaskCore::finish_exception(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  if (finished_ || ended_) return;
  if (abort_requested_ && is_operation_aborted(error)) {
    error_ = JoinError{JoinError::Kind::cancelled, {}};
  } else {
    error_ = JoinError{JoinError::Kind::failed, describe(error)};
  }
  exception_ = std::move(error);
  ended_ = true;
}

void TaskCore::complete() { publish(JoinerResumes::here); }

void TaskCore::finish_if_unfinished() {
  if (is_finished()) return;  // the usual case
  publish(JoinerResumes::queued);
}

void TaskCore::publish(JoinerResumes resumes) {
  std::optional<Waiter> waiter;
  boost::asio::any_io_executor via;
  // A handle may outlive the runtime: it must not keep executors of a destroyed context.
  boost::asio::any_io_executor task_executor;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    if (!ended_) {
      // Dropped before its body ended (its runtime shut down): cancelled.
      error_ = JoinError{JoinError::Kind::cancelled, {}};
      exception_ = std::make_exception_ptr(
          boost::system::system_error(boost::asio::error::operation_aborted));
      ended_ = true;
    }
    finished_ = true;
    waiter.swap(waiter_);
    via = std::move(waiter_executor_);
    waiter_executor_ = {};
    task_executor = std::move(executor_);
    executor_ = {};
  }
  finished_cv_.notify_all();
  if (!waiter) return;
  if (resumes == JoinerResumes::here) {
    // The joiner goes on here when it may run here (its executor is running on this thread).
    boost::asio::dispatch(via,
                          boost::asio::append(std::move(*waiter), boost::system::error_code{}));
  } else {
    post_completion(via, std::move(*waiter), {});
  }
}

void TaskCore::add_waiter(Waiter waiter, boost::asio::any_io_executor waiter_executor) {
  auto slot = boost::asio::get_associated_cancellation_slot(waiter);
  std::unique_lock lock(mutex_);
  if (finished_) {
    lock.unlock();
    post_completion(waiter_executor, std::move(waiter), {});
    return;
  }
  if (waiter_) {
    lock.unlock();
    post_completion(waiter_executor, std::move(waiter), boost::asio::error::already_started);
    return;
  }
  if (slot.is_connected()) slot.template emplace<CancelWaiter>(CancelWaiter{weak_from_this()});
  waiter_.emplace(std::move(waiter));
  waiter_executor_ = std::move(waiter_executor);
}

boost::asio::awaitable<bool> TaskCore::wait(std::shared_ptr<TaskCore> core) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto initiate = [core, executor](auto handler) {
    core->add_waiter(Waiter(std::move(handler)), executor);
  };
  auto [ec] = co_await boost::asio::async_initiate<
      const boost::asio::as_tuple_t<boost::asio::use_awaitable_t<>>&,
      void(boost::system::error_code)>(initiate, boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec == boost::asio::error::already_started) co_return false;
  if (ec) throw boost::system::system_error(ec);
  co_return true;
}

void TaskCore::wait_blocking() {
  std::unique_lock lock(mutex_);
  finished_cv_.wait(lock, [&] { return finished_; });
}

std::optional<JoinError> TaskCore::take_outcome() {
  std::lock_guard lock(mutex_);
  if (!finished_) return JoinError{JoinError::Kind::failed, "the task has not finished"};
  if (taken_) return JoinError{JoinError::Kind::failed, "the task's result was already taken"};
  taken_ = true;
  return error_;
}

void TaskCore::rethrow_outcome() {
  std::exception_ptr exception;
  {
    std::lock_guard lock(mutex_);
    if (taken_) throw std::logic_error("the task's result was already taken");
    taken_ = true;
    exception = exception_;
  }
  if (exception) std::rethrow_exception(exception);
}

void start_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                TaskExit exit) {
  // Inside the handler the executor is the running one, so co_spawn enters the task directly
  // instead of posting a second time. Deferred: from a worker thread the handler waits on that
  // thread's own queue instead of waking another thread for it.
  boost::asio::defer(executor,
                     [executor, task = std::move(task), exit = std::move(exit)]() mutable {
                       boost::asio::co_spawn(executor, std::move(task), std::move(exit));
                     });
}

boost::asio::awaitable<void> run_task(boost::asio::awaitable<void> body,
                                      std::shared_ptr<TaskState<void>> state) {
  try {
    if (state->abort_requested()) throw_operation_aborted();
    co_await std::move(body);
  } catch (...) {
    state->finish_exception(std::current_exception());
    co_return;
  }
  state->finish();
}

}  // namespace detail
}  // namespace tavio::runtime
