#include "runtime/join_handle.h"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <stdexcept>

#include "runtime/clock.h"

namespace tavio::runtime {

std::string JoinError::to_string() const {
  if (kind == Kind::cancelled) return "task was cancelled";
  return "task failed: " + message;
}

namespace detail {

namespace {

// Whether handlers of `executor` may run on the calling thread right now: the run time's own
// executors (its io_context's, or a task's strand on it) that are running here.
bool runs_on_this_thread(const boost::asio::any_io_executor& executor) {
  using IoExecutor = boost::asio::io_context::executor_type;
  if (const auto* io = executor.target<IoExecutor>()) return io->running_in_this_thread();
  if (const auto* strand = executor.target<boost::asio::strand<IoExecutor>>()) {
    return strand->running_in_this_thread();
  }
  return false;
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

void throw_operation_aborted() {
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

// The outcome is published to joiners at the very end of the task's frame: the joiner then goes
// on right there, on the same thread, so a task's tail and its joiner are one chain of work.
// Published from the body with the frame's tail queued apart, a run time with several workers
// woke a second worker for every join. Whether the body has ended is a plain flag: a task may
// end while the process exits (on a detached thread), after every static object is gone.
void TaskCore::finish_cancelled() {
  std::lock_guard lock(mutex_);
  if (finished_ || ended_) return;
  error_ = JoinError{JoinError::Kind::cancelled, {}};
  ended_ = true;
}

void TaskCore::finish_exception(std::exception_ptr error, const std::exception* what) {
  const auto* system = dynamic_cast<const boost::system::system_error*>(what);
  const bool aborted = system != nullptr && system->code() == boost::asio::error::operation_aborted;
  std::lock_guard lock(mutex_);
  if (finished_ || ended_) return;
  if (abort_requested_ && aborted) {
    error_ = JoinError{JoinError::Kind::cancelled, {}};
  } else {
    error_ =
        JoinError{JoinError::Kind::failed, what != nullptr ? what->what() : "unknown exception"};
    exception_ = std::move(error);
  }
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
    if (!ended_ && resumes == JoinerResumes::here) {
      ended_ = true;  // the body ran to its end; a failure would have been recorded
    } else if (!ended_) {
      // Dropped before its body ended (its runtime shut down): cancelled.
      error_ = JoinError{JoinError::Kind::cancelled, {}};
      ended_ = true;
    }
    finished_.store(true, std::memory_order_release);
    waiter.swap(waiter_);
    via = std::move(waiter_executor_);
    waiter_executor_ = {};
    task_executor = std::move(executor_);
    executor_ = {};
  }
  finished_cv_.notify_all();
  if (!waiter) return;
  if (resumes == JoinerResumes::here && runs_on_this_thread(via)) {
    // What dispatch() would do, without its layers of wrapping: the joiner goes on here.
    std::move (*waiter)(boost::system::error_code{});
  } else if (resumes == JoinerResumes::here) {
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

void TaskCore::wait_blocking() {
  std::unique_lock lock(mutex_);
  finished_cv_.wait(lock, [&] { return finished_.load(); });
}

// Once finished, the outcome is fixed: it is read without the lock.
std::optional<JoinError> TaskCore::take_outcome() {
  if (!is_finished()) return JoinError{JoinError::Kind::failed, "the task has not finished"};
  if (taken_.exchange(true, std::memory_order_acq_rel)) {
    return JoinError{JoinError::Kind::failed, "the task's result was already taken"};
  }
  return error_;
}

void TaskCore::rethrow_outcome() {
  if (!is_finished()) throw std::logic_error("the task has not finished");
  if (taken_.exchange(true, std::memory_order_acq_rel)) {
    throw std::logic_error("the task's result was already taken");
  }
  if (exception_) std::rethrow_exception(exception_);
  if (error_ && error_->is_cancelled()) throw_operation_aborted();
}

}  // namespace detail
}  // namespace tavio::runtime
