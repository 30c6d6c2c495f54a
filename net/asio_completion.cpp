/*
 * Tracks unfinished completions by weak reference, so shutdown can abandon those still alive
 * without the registry prolonging their lives.
 */
#include "net/asio_completion.h"

#include <vector>

namespace tavio::net::detail {

bool PendingCompletions::add(const std::shared_ptr<PendingCompletion>& completion) {
  std::lock_guard lock(mu_);
  // Shutdown sweeps the map once, so an entry added afterwards would never be abandoned.
  if (shut_down_) return false;
  pending_[completion.get()] = completion;
  return true;
}

void PendingCompletions::remove(PendingCompletion* completion) {
  std::lock_guard lock(mu_);
  pending_.erase(completion);
}

void PendingCompletions::shutdown() {
  std::unordered_map<PendingCompletion*, std::weak_ptr<PendingCompletion>> pending;
  {
    std::lock_guard lock(mu_);
    shut_down_ = true;
    pending.swap(pending_);
  }
  // Runs on the swapped-out map with mu_ released, so an abandon() that leads back to remove()
  // finds the lock free.
  for (auto& [raw, weak] : pending) {
    if (auto completion = weak.lock()) completion->abandon();
  }
}

}  // namespace tavio::net::detail
