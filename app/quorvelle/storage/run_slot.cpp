/*
 * Counts the release tasks still at work and lets a new run wait until none is left. `begin`
 * raises the count and returns a move-only ticket; the ticket's end lowers it, and the drop to
 * zero wakes the waiters.
 */
#include "app/quorvelle/storage/run_slot.h"

#include "runtime/select.h"
#include "runtime/time.h"

namespace tavio::app::quorvelle {

RunReleases::Ticket& RunReleases::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // A ticket that already holds a count gives it back before taking over the other's, or that
    // count would never reach zero.
    if (owner_) owner_->end();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

RunReleases::Ticket::~Ticket() {
  if (owner_) owner_->end();
}

RunReleases::Ticket RunReleases::begin(const std::shared_ptr<RunReleases>& releases) {
  // Without a counter the ticket is empty and its end does nothing.
  if (!releases) return Ticket();
  {
    std::lock_guard lock(releases->mutex_);
    ++releases->pending_;
  }
  return Ticket(releases);
}

int RunReleases::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

void RunReleases::end() {
  bool idle = false;
  {
    std::lock_guard lock(mutex_);
    idle = --pending_ == 0;
  }
  if (idle) idle_.notify_waiters();
}

boost::asio::awaitable<bool> RunReleases::wait_idle(runtime::Duration limit) {
  const auto deadline = runtime::saturating_add(runtime::now(), limit);
  while (true) {
    // Registered before the count is read, so an end in between is not missed.
    auto woken = idle_.notified();
    if (pending() == 0) co_return true;
    auto outcome = co_await runtime::select(runtime::on(std::move(woken)), runtime::at(deadline));
    // Index 1 is the deadline. The count is read once more, so a last release that ends just then
    // still gives true.
    if (outcome.index() == 1) co_return pending() == 0;
  }
}

}  // namespace tavio::app::quorvelle
