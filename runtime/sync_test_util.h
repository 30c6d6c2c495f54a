#pragma once
// Helpers for the tests of the channels and locks: run coroutines on a plain io_context and
// observe how a coroutine ended, cancel one by hand.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavio::runtime::test {

// Runs `task` to completion on `context` (single thread) and returns its value.
template <typename T>
T run(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.restart();
  context.run();
  return future.get();
}

// Runs every handler that is ready, including those they make ready, without blocking.
inline void drain(boost::asio::io_context& context) {
  context.restart();
  while (context.poll() > 0) {
  }
}

// A coroutine started with its own cancellation signal, whose end can be inspected.
template <typename T>
class Probe {
 public:
  Probe(boost::asio::io_context& context, boost::asio::awaitable<T> task)
      : state_(std::make_shared<State>()) {
    boost::asio::co_spawn(
        context, std::move(task),
        boost::asio::bind_cancellation_slot(
            state_->signal.slot(), [state = state_](std::exception_ptr error, auto... value) {
              state->done = true;
              state->error = error;
              if constexpr (sizeof...(value) == 1) state->value.emplace(std::move(value)...);
            }));
  }

  void cancel(boost::asio::cancellation_type type = boost::asio::cancellation_type::terminal) {
    state_->signal.emit(type);
  }
  bool done() const { return state_->done; }
  bool aborted() const {
    if (!state_->error) return false;
    try {
      std::rethrow_exception(state_->error);
    } catch (const boost::system::system_error& e) {
      return e.code() == boost::asio::error::operation_aborted;
    } catch (...) {
      return false;
    }
  }
  bool succeeded() const { return state_->done && !state_->error; }
  // Only for non-void tasks that succeeded.
  auto& value() { return *state_->value; }

 private:
  struct Empty {};
  using Stored = std::conditional_t<std::is_void_v<T>, Empty, T>;
  struct State {
    boost::asio::cancellation_signal signal;
    bool done = false;
    std::exception_ptr error;
    std::optional<Stored> value;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tavio::runtime::test
