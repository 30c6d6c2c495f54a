#pragma once
// The whole simulated automation platform: one timeline and one virtual clock shared by
// simulated input, windows, accessibility tree and screens.

#include <memory>

#include "platform/uia/sim/event_log.h"
#include "platform/uia/sim/sim_accessibility.h"
#include "platform/uia/sim/sim_clock.h"
#include "platform/uia/sim/sim_input.h"
#include "platform/uia/sim/sim_screen.h"
#include "platform/uia/sim/sim_windows.h"
#include "platform/uia/uia_platform.h"

namespace tavio::platform::uia::sim {

struct SimPlatform {
  std::shared_ptr<EventLog> log;
  std::shared_ptr<SimClock> clock;
  std::shared_ptr<SimInput> input;
  std::shared_ptr<SimAccessibility> accessibility;
  std::shared_ptr<SimWindows> windows;
  std::shared_ptr<SimScreen> screen;

  // The same objects behind the platform's interfaces.
  UiaPlatform platform() const;
};

SimPlatform make_sim_platform();

}  // namespace tavio::platform::uia::sim
