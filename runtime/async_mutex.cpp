#include "runtime/async_mutex.h"

namespace tavio::runtime::detail {

struct LockCore::State {
  std::mutex mutex;
  bool locked = false;
  // Each woken waiter already owns the lock.
  WaitQueue waiters;

  static bool take_if_free(void* arg) {
    auto* state = static_cast<State*>(arg);
    if (state->locked) return false;
    state->locked = true;
    return true;
  }
};

LockCore::LockCore() : state_(std::make_shared<State>()) {}

bool LockCore::try_acquire() {
  std::lock_guard lock(state_->mutex);
  return State::take_if_free(state_.get());
}

boost::asio::awaitable<void> LockCore::acquire() {
  WaitTarget target{.mutex = std::shared_ptr<std::mutex>(state_, &state_->mutex),
                    .queue = &state_->waiters,
                    .ready = &State::take_if_free,
                    .ready_arg = state_.get()};
  co_await wait(target, [this] { release(); });
}

void LockCore::acquire_blocking() {
  std::unique_lock lock(state_->mutex);
  if (State::take_if_free(state_.get())) return;
  wait_blocking(lock, state_->waiters, std::nullopt);
}

void LockCore::release() {
  std::lock_guard lock(state_->mutex);
  if (!state_->waiters.wake_one()) state_->locked = false;
}

}  // namespace tavio::runtime::detail
