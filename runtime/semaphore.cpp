/*
 * Keeps the permit count, the closed flag and the line of waiters in one shared state under one
 * mutex. A returned permit goes straight to the first waiter and raises the count only when nobody
 * waits. Permits and running acquires share ownership of that state, so it can outlive the
 * Semaphore.
 */
#include "runtime/semaphore.h"

#include <mutex>
#include <utility>

#include "runtime/wait_queue.h"

namespace tavio::runtime {

struct Semaphore::Permit::State {
  std::mutex mutex;
  std::size_t permits = 0;
  bool closed = false;
  // Each woken waiter holds a permit already, unless the semaphore was closed.
  detail::WaitQueue waiters;

  // Call with the mutex held. True means "stop waiting", not "permit taken": a closed semaphore
  // also gives true, so callers check closed themselves. Refusing while others wait keeps
  // newcomers from overtaking the line.
  static bool take_if_free(void* arg) {
    auto* state = static_cast<State*>(arg);
    if (state->closed) return true;
    if (state->permits == 0 || !state->waiters.empty()) return false;
    --state->permits;
    return true;
  }

  void give_back() {
    std::lock_guard lock(mutex);
    if (closed || !waiters.wake_one()) ++permits;
  }
};

std::string Semaphore::Error::message() const {
  return kind == Kind::closed ? "semaphore closed" : "no permits available";
}

Semaphore::Permit::Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
Semaphore::Permit::Permit(Permit&& other) noexcept = default;
Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}
Semaphore::Permit::~Permit() { release(); }

void Semaphore::Permit::release() {
  // Moving state_ out leaves it null, so a second release, or the destructor after one, gives
  // nothing back.
  if (auto state = std::move(state_)) state->give_back();
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<Permit::State>()) {
  state_->permits = permits;
}

boost::asio::awaitable<std::expected<Semaphore::Permit, Semaphore::Error>> Semaphore::acquire() {
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->closed) co_return std::unexpected(Error{Error::Kind::closed});
    if (Permit::State::take_if_free(state.get())) co_return Permit(state);
  }
  // The mutex pointer shares ownership of the whole state, which also holds the queue and the
  // ready argument that are passed as raw pointers.
  detail::WaitTarget target{.mutex = std::shared_ptr<std::mutex>(state, &state->mutex),
                            .queue = &state->waiters,
                            .ready = &Permit::State::take_if_free,
                            .ready_arg = state.get()};
  bool closed_meanwhile = false;
  // The callback passes on a permit granted to a waiter that is then cancelled. give_back locks
  // the mutex itself, so it must run unlocked.
  co_await detail::wait(target, [&state] { state->give_back(); });
  {
    std::lock_guard lock(state->mutex);
    closed_meanwhile = state->closed;
  }
  // A waiter woken by close() holds no permit.
  if (closed_meanwhile) co_return std::unexpected(Error{Error::Kind::closed});
  co_return Permit(state);
}

std::expected<Semaphore::Permit, Semaphore::Error> Semaphore::try_acquire() {
  std::lock_guard lock(state_->mutex);
  // Needed before take_if_free, whose true on a closed semaphore would otherwise become a Permit
  // that was never counted.
  if (state_->closed) return std::unexpected(Error{Error::Kind::closed});
  if (!Permit::State::take_if_free(state_.get())) {
    return std::unexpected(Error{Error::Kind::no_permits});
  }
  return Permit(state_);
}

void Semaphore::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->waiters.wake_all();
}

std::size_t Semaphore::available_permits() const {
  std::lock_guard lock(state_->mutex);
  return state_->permits;
}

}  // namespace tavio::runtime
