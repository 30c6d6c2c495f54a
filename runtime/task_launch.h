#pragma once
// How a spawned task starts: its coroutine is the bottom frame of an Asio awaitable thread of its
// own, started directly on the task's executor. co_spawn would add a frame, two work guards and
// a second trip through the queue for every task that ends without suspending; here a task costs
// its frame, its state and one deferred handler, like a bare co_spawn awaited by its caller.
//
// This builds on Asio's awaitable thread (boost::asio::detail), the same machinery co_spawn
// uses; the version check below makes an upgrade look at it again.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/version.hpp>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "runtime/join_handle.h"

static_assert(BOOST_VERSION / 100 == 1081,
              "runtime/task_launch starts tasks on Asio's awaitable threads: check it against "
              "this Boost version");

namespace tavio::runtime::detail {

using TaskEntry = boost::asio::awaitable<boost::asio::detail::awaitable_thread_entry_point,
                                         boost::asio::any_io_executor>;

// Starts `entry` on `executor` as a thread of its own whose awaits are cancelled through `slot`
// (none if unconnected). The entry runs here only until its first await; it must catch
// everything its body throws.
void launch_task(const boost::asio::any_io_executor& executor, TaskEntry entry,
                 boost::asio::cancellation_slot slot);

// Owned by a task's frame: publishes the outcome once the body has ended, and still finishes the
// task (cancelled) when the frame is destroyed without getting there (its runtime shut down), so
// no joiner waits forever. The frame's own reference keeps the state alive meanwhile.
class TaskCompletion {
 public:
  explicit TaskCompletion(TaskCore& core) : core_(&core) {}
  TaskCompletion(const TaskCompletion&) = delete;
  TaskCompletion& operator=(const TaskCompletion&) = delete;
  ~TaskCompletion() {
    if (core_) core_->finish_if_unfinished();
  }

  // The joiner may go on inside this call.
  void complete() { std::exchange(core_, nullptr)->complete(); }

 private:
  TaskCore* core_;
};

// The frame of a spawned task. It first yields to the executor's queue, so the body never runs
// inside the code that spawned it (which may hold a lock the body wants); from a worker thread
// the deferred start waits on that thread's own queue instead of waking another thread.
// (Separate overloads for void: g++ 12 miscompiles some `if constexpr` around co_await.)
template <typename T>
TaskEntry run_spawned(boost::asio::awaitable<T> body, std::shared_ptr<TaskState<T>> state) {
  TaskCompletion completion(*state);
  try {
    co_await boost::asio::defer(boost::asio::use_awaitable);
    // Aborted before it ever ran: the body does not start at all.
    if (state->abort_requested()) {
      state->finish_cancelled();
    } else {
      state->store(co_await std::move(body));
    }
  } catch (const std::exception& e) {
    state->finish_exception(std::current_exception(), &e);
  } catch (...) {
    state->finish_exception(std::current_exception(), nullptr);
  }
  completion.complete();
}

TaskEntry run_spawned(boost::asio::awaitable<void> body, std::shared_ptr<TaskState<void>> state);

// A task nobody joins: a failure is logged with its name.
TaskEntry run_detached(boost::asio::awaitable<void> body, std::string name);

}  // namespace tavio::runtime::detail
