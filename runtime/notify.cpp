#include "runtime/notify.h"

#include <cstdint>
#include <mutex>

#include "runtime/wait_queue.h"

namespace tavio::runtime {

struct Notify::State {
  std::mutex mutex;
  bool permit = false;
  // Counts notify_waiters() calls: a registration from before the latest one is already woken.
  std::uint64_t generation = 0;
  // Each woken waiter has received a notification.
  detail::WaitQueue waiters;

  void notify_one() {
    if (!waiters.wake_one()) permit = true;
  }

  // One task's registration: the generation it saw when it called notified().
  struct Registration {
    State* state;
    std::uint64_t generation;

    static bool notified(void* arg) {
      auto* self = static_cast<Registration*>(arg);
      if (self->state->generation != self->generation) return true;
      if (!self->state->permit) return false;
      self->state->permit = false;
      return true;
    }
  };
};

Notify::Notify() : state_(std::make_shared<State>()) {}

boost::asio::awaitable<void> Notify::wait_notified(std::shared_ptr<State> state,
                                                   std::uint64_t generation) {
  using Registration = State::Registration;
  Registration registration{state.get(), generation};
  {
    std::lock_guard lock(state->mutex);
    if (Registration::notified(&registration)) co_return;
  }
  detail::WaitTarget target{.mutex = std::shared_ptr<std::mutex>(state, &state->mutex),
                            .queue = &state->waiters,
                            .ready = &Registration::notified,
                            .ready_arg = &registration};
  co_await detail::wait(target, [&] {
    // A notify_one() that reached a waiter which then gave up goes to the next one.
    std::lock_guard lock(state->mutex);
    if (state->generation == generation) state->notify_one();
  });
}

boost::asio::awaitable<void> Notify::notified() {
  std::uint64_t generation;
  {
    std::lock_guard lock(state_->mutex);
    generation = state_->generation;
  }
  return wait_notified(state_, generation);
}

void Notify::notify_one() {
  std::lock_guard lock(state_->mutex);
  state_->notify_one();
}

void Notify::notify_waiters() {
  std::lock_guard lock(state_->mutex);
  ++state_->generation;
  state_->waiters.wake_all();
}

}  // namespace tavio::runtime
