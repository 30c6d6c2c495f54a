#pragma once
// Signs of life of a busy actor instance, read by its supervisor beside the heartbeat. The actor
// runs one handler to its end, so a heartbeat waits behind a long download, a scan or a connect
// that waits out its limits. Such a handler says how long its current step may take at most
// (a bounded wait) or that it just moved on (bytes arrived); the supervisor does not count a
// heartbeat window as a miss when the actor was alive in it. An instance that says nothing
// (a hung handler, or a loop that takes no messages) is judged by its heartbeats alone.
// Copies share one record; each actor instance gets a fresh one.

#include <atomic>
#include <memory>

#include "runtime/clock.h"

namespace tavio::quorvelle {

class ActorLiveness {
 public:
  ActorLiveness();

  // The running handler waits for something that ends by `deadline` at the latest.
  void busy_until(runtime::TimePoint deadline) const;
  // The same, `limit` from now on the run time's clock.
  void busy_for(runtime::Duration limit) const;
  // True when the actor showed life at or after `since`: a step made then, or a bounded wait
  // that reached that far.
  bool alive_since(runtime::TimePoint since) const;

 private:
  // Nanoseconds since the clock's epoch of the latest moment the actor is known to be alive.
  std::shared_ptr<std::atomic<runtime::Duration::rep>> alive_until_;
};

}  // namespace tavio::quorvelle
