#pragma once
// A value set at most once. get() reads it without locking once it is there. Concurrent
// get_or_init() calls run one initialisation and all receive its value; if that caller's task
// goes away first, another caller's initialisation runs. To keep a failed initialisation failed
// (every caller gets the same error, nothing is retried), make T an std::expected: the stored
// error is the cell's value.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/wait_queue.h"

namespace tavio::runtime {

template <typename T>
class OnceCell {
 public:
  OnceCell() : state_(std::make_shared<State>()) {}
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The value, or nullptr while unset.
  const T* get() const noexcept {
    if (!state_->ready.load(std::memory_order_acquire)) return nullptr;
    return &*state_->value;
  }

  // False (and `value` is dropped) when the cell is set or being initialised.
  bool set(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->ready.load(std::memory_order_relaxed) || state_->initialising) return false;
    state_->store(std::move(value));
    return true;
  }

  // The value, running `init` first when the cell is empty and nobody else initialises it.
  // Passed as an awaitable for the reason given in single_flight.h.
  boost::asio::awaitable<std::reference_wrapper<const T>> get_or_init(
      boost::asio::awaitable<T> init) {
    auto state = state_;
    for (;;) {
      if (const T* value = get()) co_return std::cref(*value);
      bool initialiser = false;
      {
        std::lock_guard lock(state->mutex);
        if (!state->ready.load(std::memory_order_relaxed) && !state->initialising) {
          state->initialising = true;
          initialiser = true;
        }
      }
      if (initialiser) {
        Initialising guard{state};
        T value = co_await std::move(init);
        {
          std::lock_guard lock(state->mutex);
          state->store(std::move(value));
        }
        co_return std::cref(*state->value);
      }
      detail::WaitTarget target{.mutex = std::shared_ptr<std::mutex>(state, &state->mutex),
                                .queue = &state->waiters,
                                .ready = &State::settled,
                                .ready_arg = state.get()};
      co_await detail::wait(target, [] {});
    }
  }

 private:
  struct State {
    std::mutex mutex;
    std::atomic<bool> ready{false};
    std::optional<T> value;
    bool initialising = false;
    detail::WaitQueue waiters;  // readiness

    void store(T v) {
      value.emplace(std::move(v));
      ready.store(true, std::memory_order_release);
      initialising = false;
      waiters.wake_all();
    }

    static bool settled(void* arg) {
      auto* state = static_cast<State*>(arg);
      return state->ready.load(std::memory_order_relaxed) || !state->initialising;
    }
  };

  // Lets the others try if the initialising task goes away without a value.
  struct Initialising {
    std::shared_ptr<State> state;
    ~Initialising() {
      std::lock_guard lock(state->mutex);
      if (state->ready.load(std::memory_order_relaxed)) return;
      state->initialising = false;
      state->waiters.wake_all();
    }
  };

  std::shared_ptr<State> state_;
};

}  // namespace tavio::runtime
