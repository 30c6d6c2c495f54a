#pragma once
// Time for the automation platform's blocking work: the pauses between input events, the
// polling of element searches, how long a key stays held. That work runs on blocking-pool
// threads, where the run time's virtual clock cannot move, so it reads and waits through a
// clock of its own that tests replace with a simulated one.

#include <chrono>
#include <functional>

namespace tavio::platform::uia {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Blocks the calling thread for `duration` (nothing for zero or less).
  virtual void sleep(Duration duration) = 0;
  // Blocks for `duration`, asking `stop` before each slice of at most `slice`; true when it
  // said stop, at once. A stop that comes from outside is noticed within one slice.
  virtual bool sleep_unless(Duration duration, Duration slice, const std::function<bool()>& stop);
};

// Real steady time.
class SteadyClock final : public Clock {
 public:
  TimePoint now() const override;
  void sleep(Duration duration) override;
};

}  // namespace tavio::platform::uia
