#pragma once
// Time for the automation platform's blocking work: the pauses between input events, the
// polling of element searches, how long a key stays held. That work runs on blocking-pool
// threads, where the run time's virtual clock cannot move, so it reads and waits through a
// clock of its own that tests replace with a simulated one.

#include <chrono>

namespace tavio::platform::uia {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Blocks the calling thread for `duration` (nothing for zero or less).
  virtual void sleep(Duration duration) = 0;
};

// Real steady time.
class SteadyClock final : public Clock {
 public:
  TimePoint now() const override;
  void sleep(Duration duration) override;
};

}  // namespace tavio::platform::uia
