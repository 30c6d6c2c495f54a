/*
 * Tracks holders as a reader count and a writer flag, with everyone else in one queue, all guarded
 * by one mutex. An acquire takes the lock at once only if it is free and nobody is queued;
 * otherwise it waits with a tag that says reader or writer. A release updates the count or flag
 * and runs grant(), which books the lock for a waiter before waking it, so a woken waiter must not
 * book it again.
 */
#include "runtime/async_rwlock.h"

#include <cstddef>
#include <mutex>

#include "runtime/wait_queue.h"

namespace tavio::runtime::detail {

namespace {
constexpr std::uint32_t kReader = 0;
constexpr std::uint32_t kWriter = 1;
}  // namespace

struct RwLockCore::State {
  std::mutex mutex;
  std::size_t readers = 0;
  bool writer = false;
  // In arrival order; each woken waiter already holds its share of the lock.
  WaitQueue waiters;

  static bool read_if_free(void* arg) {
    auto* state = static_cast<State*>(arg);
    // With one reader inside and a writer queued, a newcomer is refused here although it could
    // share.
    if (state->writer || !state->waiters.empty()) return false;
    ++state->readers;
    return true;
  }

  static bool write_if_free(void* arg) {
    auto* state = static_cast<State*>(arg);
    if (state->writer || state->readers > 0 || !state->waiters.empty()) return false;
    state->writer = true;
    return true;
  }

  // Lets in whoever is at the front of the line and fits: one writer, or every reader up to
  // the next writer.
  void grant() {
    // For a free lock and the line R R W R, readers goes to 2 and the loop stops at W; the last R
    // stays queued until that writer has released.
    while (const Waiter* front = waiters.front()) {
      if (front->tag() == kWriter) {
        if (writer || readers > 0) return;
        writer = true;
        waiters.wake_one();
        return;
      }
      if (writer) return;
      ++readers;
      waiters.wake_one();
    }
  }

  // A waiter that gave up may have been the writer that held readers back.
  static void on_cancel(void* arg) { static_cast<State*>(arg)->grant(); }

  WaitTarget target(const std::shared_ptr<State>& self, bool (*ready)(void*), std::uint32_t tag) {
    // Points at the mutex but shares ownership of the whole State, so the raw pointers below stay
    // valid while the target holds it.
    return WaitTarget{.mutex = std::shared_ptr<std::mutex>(self, &mutex),
                      .queue = &waiters,
                      .ready = ready,
                      .ready_arg = this,
                      .on_cancel = &State::on_cancel,
                      .cancel_arg = this,
                      .tag = tag};
  }
};

RwLockCore::RwLockCore() : state_(std::make_shared<State>()) {}

bool RwLockCore::try_acquire_read() {
  std::lock_guard lock(state_->mutex);
  return State::read_if_free(state_.get());
}

bool RwLockCore::try_acquire_write() {
  std::lock_guard lock(state_->mutex);
  return State::write_if_free(state_.get());
}

boost::asio::awaitable<void> RwLockCore::acquire_read() {
  auto target = state_->target(state_, &State::read_if_free, kReader);
  // grant() has already counted a woken reader, so a wait cancelled after that needs
  // release_read() to undo it.
  co_await wait(target, [this] { release_read(); });
}

boost::asio::awaitable<void> RwLockCore::acquire_write() {
  auto target = state_->target(state_, &State::write_if_free, kWriter);
  co_await wait(target, [this] { release_write(); });
}

void RwLockCore::acquire_read_blocking() {
  std::unique_lock lock(state_->mutex);
  if (State::read_if_free(state_.get())) return;
  wait_blocking(lock, state_->waiters, std::nullopt, kReader);
}

void RwLockCore::acquire_write_blocking() {
  std::unique_lock lock(state_->mutex);
  if (State::write_if_free(state_.get())) return;
  wait_blocking(lock, state_->waiters, std::nullopt, kWriter);
}

void RwLockCore::release_read() {
  std::lock_guard lock(state_->mutex);
  --state_->readers;
  // While other readers remain, a writer at the front makes this return at once; the last reader's
  // release lets it in.
  state_->grant();
}

void RwLockCore::release_write() {
  std::lock_guard lock(state_->mutex);
  state_->writer = false;
  state_->grant();
}

}  // namespace tavio::runtime::detail
