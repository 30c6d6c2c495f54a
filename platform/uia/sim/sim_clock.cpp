/*
 * Keeps time as a fixed origin plus an offset that sleep() and advance() move on under the mutex.
 * sleep_unless() is built from sleep() calls, and sleep() writes its timeline entry and runs the
 * hook with the lock released, so the hook can read or advance the clock itself.
 */
#include "platform/uia/sim/sim_clock.h"

#include <fmt/format.h>

#include <algorithm>

namespace tavio::platform::uia::sim {

SimClock::SimClock(std::shared_ptr<EventLog> log)
    : log_(std::move(log)), origin_(std::chrono::steady_clock::now()) {}

TimePoint SimClock::now() const {
  std::lock_guard lock(mutex_);
  return origin_ + offset_;
}

void SimClock::sleep(Duration duration) {
  if (duration <= Duration::zero()) return;
  std::chrono::milliseconds at;
  std::function<void(std::chrono::milliseconds)> hook;
  {
    std::lock_guard lock(mutex_);
    // Read before the offset moves: the entry is stamped with the time the sleep starts.
    at = std::chrono::duration_cast<std::chrono::milliseconds>(offset_);
    offset_ += duration;
    hook = after_sleep_;
  }
  log_->add(at, fmt::format("sleep {}ms",
                            std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
  if (hook) hook(std::chrono::duration_cast<std::chrono::milliseconds>(at + duration));
}

bool SimClock::sleep_unless(Duration duration, Duration slice, const std::function<bool()>& stop) {
  constexpr int kEvenSlices = 8;
  // A slice of zero would never shorten `left`, so the whole wait becomes one step.
  if (slice <= Duration::zero()) slice = duration;
  int taken = 0;
  for (Duration left = duration; left > Duration::zero(); ++taken) {
    if (stop && stop()) return true;
    const Duration step = std::min(left, slice);
    sleep(step);
    left -= step;
    // In a 1000ms wait with 10ms slices, nine slices stay at 10ms (taken 0 to 8) and the tenth is
    // 20ms.
    if (taken >= kEvenSlices && slice < left) slice = std::min(left, slice * 2);
  }
  return false;
}

void SimClock::after_sleep(std::function<void(std::chrono::milliseconds)> hook) {
  std::lock_guard lock(mutex_);
  after_sleep_ = std::move(hook);
}

void SimClock::advance(Duration by) {
  if (by <= Duration::zero()) return;
  std::lock_guard lock(mutex_);
  offset_ += by;
}

std::chrono::milliseconds SimClock::elapsed() const {
  std::lock_guard lock(mutex_);
  return std::chrono::duration_cast<std::chrono::milliseconds>(offset_);
}

}  // namespace tavio::platform::uia::sim
