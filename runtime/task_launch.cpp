/*
 * Starts a coroutine as an awaitable thread of its own and supplies the entries for void bodies:
 * the joinable one settles a shared task state, the detached one only logs. Both yield once
 * through the executor before they touch the body, and both catch what it throws.
 */
#include "runtime/task_launch.h"

#include <boost/asio/cancellation_state.hpp>

#include "base/log.h"

namespace tavio::runtime::detail {

void launch_task(const boost::asio::any_io_executor& executor, TaskEntry entry,
                 boost::asio::cancellation_slot slot) {
  // Once the entry awaits, the thread object has moved into that await's handler; what is left
  // here is empty.
  boost::asio::detail::awaitable_thread<boost::asio::any_io_executor>(
      std::move(entry), executor, slot, boost::asio::cancellation_state(slot))
      .launch();
}

TaskEntry run_spawned(boost::asio::awaitable<void> body, std::shared_ptr<TaskState<void>> state) {
  TaskCompletion completion(*state);
  try {
    co_await boost::asio::defer(boost::asio::use_awaitable);
    if (state->abort_requested()) {
      state->finish_cancelled();
    } else {
      co_await std::move(body);
    }
  } catch (const std::exception& e) {
    state->finish_exception(std::current_exception(), &e);
  } catch (...) {
    state->finish_exception(std::current_exception(), nullptr);
  }
  // The abort branch, a normal end and both catches lead here. The call nulls the completion's
  // core pointer, so its destructor then does nothing.
  completion.complete();
}

TaskEntry run_detached(boost::asio::awaitable<void> body, std::string name) {
  try {
    co_await boost::asio::defer(boost::asio::use_awaitable);
    co_await std::move(body);
  } catch (const std::exception& e) {
    TAVIO_ERROR("runtime", "task {} failed: {}", name, e.what());
  } catch (...) {
    TAVIO_ERROR("runtime", "task {} failed with an unknown exception", name);
  }
}

}  // namespace tavio::runtime::detail
