#pragma once
// The result of a spawned task. join() waits until the task has ended (also after abort(), so a
// caller knows its guards have run) and gives its value, or a JoinError: cancelled when abort()
// ended it, failed with the exception's text when it threw. Dropping the handle detaches the
// task, which keeps running.

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <condition_variable>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tavio::runtime {

struct JoinError {
  enum class Kind { cancelled, failed };

  Kind kind = Kind::failed;
  // What the task threw; empty when it was cancelled.
  std::string message;

  bool is_cancelled() const { return kind == Kind::cancelled; }
  // "task was cancelled" or "task failed: " followed by the message.
  std::string to_string() const;

  friend bool operator==(const JoinError&, const JoinError&) = default;
};

namespace detail {

// The part of a task's shared state that does not depend on its result type. The task's body
// and its cancellation run on the task's own (serialising) executor; everything else may be
// called from any thread.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  explicit TaskCore(boost::asio::any_io_executor executor);
  virtual ~TaskCore();
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;

  // Valid until the task finishes.
  const boost::asio::any_io_executor& executor() const { return executor_; }
  boost::asio::cancellation_slot cancel_slot() { return cancel_signal_.slot(); }

  void abort();
  bool is_finished() const { return finished_.load(std::memory_order_acquire); }
  bool abort_requested() const { return abort_requested_.load(std::memory_order_acquire); }

  // The body was cancelled before it started: recorded as a value, nothing is thrown.
  void finish_cancelled();
  // The body threw `error` (`what` is it as a std::exception, when it is one): records the
  // failure for complete(), or the cancellation when it is the abort that ended it. Inspected
  // where it was caught, so telling the two apart needs no rethrow.
  void finish_exception(std::exception_ptr error, const std::exception* what);
  // The body has ended (the typed part has stored its value, or a failure was recorded):
  // publishes the outcome, and a waiting joiner goes on at once on this thread where its
  // executor allows.
  void complete();
  // The task was destroyed without completing (its runtime shut down): publishes what the body
  // recorded, else cancelled; a joiner is resumed through its executor's queue.
  void finish_if_unfinished();

  // Completes once the task has finished (no error), at once with already_started when another
  // joiner is already waiting, or with operation_aborted when the waiter is cancelled.
  // The waiter is kept without a heap allocation of its own where the thread can recycle one.
  template <typename Token>
  auto async_wait(Token&& token) {
    auto initiate = [core = this](auto handler) {
      auto executor = boost::asio::get_associated_executor(handler);
      core->add_waiter(Waiter(boost::asio::bind_allocator(boost::asio::recycling_allocator<void>(),
                                                          std::move(handler))),
                       std::move(executor));
    };
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(std::move(initiate),
                                                                               token);
  }
  // Blocks the calling (non-runtime) thread until the task has finished.
  void wait_blocking();

 protected:
  // The outcome once finished: nullopt for success. Fails with "already taken" the second time.
  std::optional<JoinError> take_outcome();
  // Same, for block_on, the one caller that asks for the exception: rethrows what the task
  // threw, operation_aborted when it was cancelled.
  void rethrow_outcome();

 private:
  struct CancelWaiter;
  using Waiter = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  enum class JoinerResumes { here, queued };
  void publish(JoinerResumes resumes);
  void add_waiter(Waiter waiter, boost::asio::any_io_executor waiter_executor);

  boost::asio::any_io_executor executor_;
  boost::asio::cancellation_signal cancel_signal_;
  // Guards the outcome until it is published and the waiter; once finished_ is set the outcome
  // no longer changes and is read without it.
  mutable std::mutex mutex_;
  std::condition_variable finished_cv_;
  // The body has ended and its outcome is recorded; finished_ once that is published.
  bool ended_ = false;
  std::atomic<bool> finished_{false};
  std::atomic<bool> abort_requested_{false};
  std::atomic<bool> taken_{false};
  std::optional<JoinError> error_;
  // What the body threw; none for a cancellation, whose exception is made only when asked.
  std::exception_ptr exception_;
  std::optional<Waiter> waiter_;
  boost::asio::any_io_executor waiter_executor_;
};

template <typename T>
class TaskState final : public TaskCore {
 public:
  using TaskCore::TaskCore;

  void store(T value) { value_.emplace(std::move(value)); }

  std::expected<T, JoinError> take() {
    if (auto error = take_outcome()) return std::unexpected(std::move(*error));
    return std::move(*value_);
  }

  T take_or_throw() {
    rethrow_outcome();
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class TaskState<void> final : public TaskCore {
 public:
  using TaskCore::TaskCore;

  std::expected<void, JoinError> take() {
    if (auto error = take_outcome()) return std::unexpected(std::move(*error));
    return {};
  }

  void take_or_throw() { rethrow_outcome(); }
};

[[noreturn]] void throw_operation_aborted();

template <typename T>
boost::asio::awaitable<std::expected<T, JoinError>> join_task(std::shared_ptr<TaskState<T>> state) {
  if (!state) co_return std::unexpected(JoinError{JoinError::Kind::failed, "no task to join"});
  // A finished task is taken at once: no waiter, no post.
  if (state->is_finished()) co_return state->take();
  // Awaited into a variable: g++ 12 crashes on `if (co_await ...)` whose branch co_returns.
  const auto [ec] = co_await state->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec == boost::asio::error::already_started) {
    co_return std::unexpected(
        JoinError{JoinError::Kind::failed, "the task is already being joined"});
  }
  if (ec) throw boost::system::system_error(ec);
  co_return state->take();
}

}  // namespace detail

template <typename T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  // Waits for the task to end. The result can be taken once; a second join fails.
  boost::asio::awaitable<std::expected<T, JoinError>> join() const {
    return detail::join_task(state_);
  }

  // Cancels the task at whatever it is awaiting (or at its next await). Thread-safe; no effect
  // on a finished task.
  void abort() const {
    if (state_) state_->abort();
  }

  bool is_finished() const { return !state_ || state_->is_finished(); }
  bool valid() const { return state_ != nullptr; }

  // For the runtime's block_on.
  const std::shared_ptr<detail::TaskState<T>>& state() const { return state_; }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace tavio::runtime
