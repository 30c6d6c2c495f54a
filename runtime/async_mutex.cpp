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

// A reserved place: it stands in the lock's line like any waiter, and its task parks on `turn`
// once it asks for the lock. Everything but `used` is guarded by the lock's mutex.
class LockCore::Ticket final : public Waiter {
 public:
  explicit Ticket(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  ~Ticket() {
    std::lock_guard lock(state_->mutex);
    if (parked()) {
      state_->waiters.erase(*this);
    } else if (granted_ && !used_) {
      // Its turn came but no task took the lock: the next in line gets it.
      if (!state_->waiters.wake_one()) state_->locked = false;
    }
  }

  static bool turn_has_come(void* arg) { return static_cast<Ticket*>(arg)->granted_; }

  std::shared_ptr<State> state_;
  WaitQueue turn_;
  bool granted_ = false;
  // Set by the owning task once it holds the lock through a guard.
  bool used_ = false;

 private:
  void on_wake() noexcept override {
    granted_ = true;
    turn_.wake_one();
  }
};

LockPlace LockCore::reserve() {
  auto ticket = std::make_unique<Ticket>(state_);
  std::lock_guard lock(state_->mutex);
  if (State::take_if_free(state_.get())) {
    ticket->granted_ = true;
  } else {
    state_->waiters.push_back(*ticket);
  }
  return LockPlace(std::move(ticket));
}

boost::asio::awaitable<void> LockCore::acquire(LockPlace place) {
  Ticket& ticket = *place.ticket_;
  WaitTarget target{.mutex = std::shared_ptr<std::mutex>(state_, &state_->mutex),
                    .queue = &ticket.turn_,
                    .ready = &Ticket::turn_has_come,
                    .ready_arg = &ticket};
  // A turn that comes while this task is being cancelled stays with the ticket, whose end
  // hands it on.
  co_await wait(target, [] {});
  ticket.used_ = true;
}

}  // namespace tavio::runtime::detail

namespace tavio::runtime {

LockPlace::LockPlace() noexcept = default;
LockPlace::LockPlace(std::unique_ptr<detail::LockCore::Ticket> ticket) noexcept
    : ticket_(std::move(ticket)) {}
LockPlace::LockPlace(LockPlace&& other) noexcept = default;
LockPlace& LockPlace::operator=(LockPlace&& other) noexcept = default;
LockPlace::~LockPlace() = default;

}  // namespace tavio::runtime
