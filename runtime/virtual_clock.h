#pragma once
// Paused time for tests. now() moves only when advance_to() is called (the runtime does it when
// every task is idle, or when a test advances by hand); waits due by then complete in deadline
// order, waits with the same deadline in the order they began. Safe to use from any thread.

#include <cstddef>
#include <memory>
#include <optional>

#include "runtime/clock.h"

namespace tavio::runtime {

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(TimePoint start = SteadyClock::now());
  ~VirtualClock() override;
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  TimePoint now() const override;
  void wait_until(TimePoint deadline, const boost::asio::any_io_executor& executor,
                  WaitHandler handler) override;
  bool is_virtual() const override { return true; }

  // Sets the time to `time` (never backwards) and completes every wait due by then.
  void advance_to(TimePoint time);
  // The earliest deadline among pending waits.
  std::optional<TimePoint> next_deadline() const;
  std::size_t pending_waits() const;
  // Destroys every pending wait without completing it (the runtime's shutdown).
  void drop_pending();

 private:
  struct State;
  struct CancelWait;
  std::shared_ptr<State> state_;
};

}  // namespace tavio::runtime
