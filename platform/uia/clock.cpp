#include "platform/uia/clock.h"

#include <algorithm>
#include <thread>

namespace tavio::platform::uia {

bool Clock::sleep_unless(Duration duration, Duration slice, const std::function<bool()>& stop) {
  if (slice <= Duration::zero()) slice = duration;
  for (Duration left = duration; left > Duration::zero();) {
    if (stop && stop()) return true;
    const Duration step = std::min(left, slice);
    sleep(step);
    left -= step;
  }
  return false;
}

TimePoint SteadyClock::now() const { return std::chrono::steady_clock::now(); }

void SteadyClock::sleep(Duration duration) {
  if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
}

}  // namespace tavio::platform::uia
