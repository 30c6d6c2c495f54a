#include "plugins/quorvelle/actor/actor_liveness.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;

TEST(ActorLiveness, ABoundedWaitReachesItsDeadlineAndAShorterOneInsideDoesNotCutItShort) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  auto guard = rt.enter();
  const ActorLiveness liveness;
  const runtime::TimePoint start = runtime::now();
  EXPECT_FALSE(liveness.alive_since(start)) << "a fresh instance has shown nothing yet";

  liveness.busy_for(60s);  // a link limit
  liveness.busy_for(8s);   // a binding inside it
  const ActorLiveness copy = liveness;
  EXPECT_TRUE(copy.alive_since(start + 60s)) << "copies share one record";
  EXPECT_FALSE(copy.alive_since(start + 61s));

  // A step made now counts for a window that starts now, not for a later one.
  rt.advance(100s);
  liveness.busy_for(0s);
  EXPECT_TRUE(liveness.alive_since(start + 100s));
  EXPECT_FALSE(liveness.alive_since(start + 101s));
}

}  // namespace
}  // namespace tavio::quorvelle
