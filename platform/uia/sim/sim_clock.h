#pragma once
// Virtual time for the automation platform: a sleep returns at once and moves the clock on by
// its length, and is written to the timeline ("sleep 50ms"). Time moves only through sleeps
// and advance(), so a test sees exact pauses and never waits for real.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/uia/clock.h"
#include "platform/uia/sim/event_log.h"

namespace tavio::platform::uia::sim {

class SimClock final : public Clock {
 public:
  explicit SimClock(std::shared_ptr<EventLog> log);

  TimePoint now() const override;
  void sleep(Duration duration) override;
  // Virtual time passes at once, so slices of a fixed size would spin through a long wait
  // (and grow the timeline with every slice): after the first few the slices double, which
  // keeps any wait to a few dozen steps while a stop early in the wait is still seen early.
  bool sleep_unless(Duration duration, Duration slice, const std::function<bool()>& stop) override;

  // Moves time on without a timeline entry (time passing outside the platform's own waits).
  void advance(Duration by);
  // Virtual time since the simulation started, as timeline stamps give it.
  std::chrono::milliseconds elapsed() const;
  // Runs after every sleep on the sleeping thread, with the virtual time it ended at: lets a
  // test act "during" a wait that virtual time makes instant.
  void after_sleep(std::function<void(std::chrono::milliseconds)> hook);

 private:
  std::shared_ptr<EventLog> log_;
  const TimePoint origin_;
  mutable std::mutex mutex_;
  Duration offset_{0};
  std::function<void(std::chrono::milliseconds)> after_sleep_;
};

}  // namespace tavio::platform::uia::sim
