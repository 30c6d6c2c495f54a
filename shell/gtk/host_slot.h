#pragma once
// The core's BackendHost while the loop runs. Scheme requests are served on worker threads,
// which may still be busy when the loop ends; clear() waits for them, so the core can be torn
// down as soon as run() returns.

#include <mutex>
#include <shared_mutex>

#include "shell/backend.h"

namespace tavio::shell::gtk {

class HostSlot {
 public:
  void set(BackendHost* host) {
    std::unique_lock lock(mu_);
    host_ = host;
  }
  // Waits until no thread is inside with_host().
  void clear() { set(nullptr); }

  // Calls fn(host) and returns true, or returns false when no host is set. Any thread.
  template <typename Fn>
  bool with_host(Fn&& fn) const {
    std::shared_lock lock(mu_);
    if (!host_) return false;
    fn(*host_);
    return true;
  }

 private:
  mutable std::shared_mutex mu_;
  BackendHost* host_ = nullptr;
};

}  // namespace tavio::shell::gtk
