#include "platform/uia/clock.h"

#include <thread>

namespace tavio::platform::uia {

TimePoint SteadyClock::now() const { return std::chrono::steady_clock::now(); }

void SteadyClock::sleep(Duration duration) {
  if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
}

}  // namespace tavio::platform::uia
