#include "plugins/quorvelle/actor/actor_liveness.h"

#include <limits>

#include "runtime/time.h"

namespace tavio::quorvelle {

ActorLiveness::ActorLiveness()
    : alive_until_(std::make_shared<std::atomic<runtime::Duration::rep>>(
          std::numeric_limits<runtime::Duration::rep>::min())) {}

void ActorLiveness::busy_until(runtime::TimePoint deadline) const {
  const auto reach = deadline.time_since_epoch().count();
  auto known = alive_until_->load();
  // Only ever moves forward: a short wait inside a longer one does not shorten it.
  while (known < reach && !alive_until_->compare_exchange_weak(known, reach)) {
  }
}

void ActorLiveness::busy_for(runtime::Duration limit) const {
  busy_until(runtime::saturating_add(runtime::now(), limit));
}

bool ActorLiveness::alive_since(runtime::TimePoint since) const {
  return alive_until_->load() >= since.time_since_epoch().count();
}

}  // namespace tavio::quorvelle
