/*
 * Builds one set of simulated devices around a common log and clock; the log comes first and the
 * clock second, because the later constructors are given both pointers, while the screen takes
 * neither.
 */
#include "platform/uia/sim/sim_platform.h"

namespace tavio::platform::uia::sim {

UiaPlatform SimPlatform::platform() const { return {clock, input, accessibility, windows, screen}; }

SimPlatform make_sim_platform() {
  SimPlatform sim;
  sim.log = std::make_shared<EventLog>();
  sim.clock = std::make_shared<SimClock>(sim.log);
  sim.input = std::make_shared<SimInput>(sim.log, sim.clock);
  sim.accessibility = std::make_shared<SimAccessibility>(sim.log, sim.clock);
  sim.windows = std::make_shared<SimWindows>(sim.log, sim.clock);
  sim.screen = std::make_shared<SimScreen>();
  return sim;
}

}  // namespace tavio::platform::uia::sim
