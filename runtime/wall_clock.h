#pragma once
// The date and time of day, as opposed to the run time's steady clock (runtime/clock.h), which
// only measures intervals. Token expiry, dates in file names and texts shown to people read a
// WallClock; the one a task gets is its runtime's (Runtime::wall_clock(), or wall_clock() for
// the calling thread's runtime), so a test that fixes the runtime's wall clock or moves its
// virtual clock governs every such reading at once.
//
// Local time is the system's zone as the C library sees it (TZ, else /etc/localtime):
// libstdc++ 12 has no time-zone database in <chrono>.

#include <atomic>
#include <chrono>
#include <string>

namespace tavio::runtime {

class Clock;

using WallTimePoint = std::chrono::system_clock::time_point;
using WallDuration = std::chrono::system_clock::duration;

// A wall-clock reading broken down in a time zone.
struct LocalTime {
  int year = 1970;
  int month = 1;   // 1-12
  int day = 1;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-60 (a leap second where the zone data has one)
  WallDuration subsecond{};
  int weekday = 4;  // 0 = Sunday
  std::chrono::seconds utc_offset{};  // east of UTC is positive
  bool daylight_saving = false;
  std::string zone;  // the zone's abbreviation then, e.g. "CET"

  bool operator==(const LocalTime&) const = default;
};

// `when` in the system's time zone.
LocalTime to_local_time(WallTimePoint when);

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual WallTimePoint now() const = 0;
  LocalTime local_now() const { return to_local_time(now()); }
};

// The machine's clock.
class SystemWallClock final : public WallClock {
 public:
  WallTimePoint now() const override { return std::chrono::system_clock::now(); }
};

WallClock& system_wall_clock();

// Reads `start` when made and then moves exactly as far as `steady` does: on a virtual clock
// it stands still until virtual time moves. `steady` must outlive it.
class DerivedWallClock final : public WallClock {
 public:
  DerivedWallClock(const Clock& steady, WallTimePoint start);
  WallTimePoint now() const override;

 private:
  const Clock& steady_;
  WallTimePoint start_;
  std::chrono::steady_clock::time_point anchor_;
};

// Stands still at what a test sets. Safe to read and set from any thread.
class FixedWallClock final : public WallClock {
 public:
  explicit FixedWallClock(WallTimePoint time) : time_(time) {}
  WallTimePoint now() const override { return time_.load(); }
  void set(WallTimePoint time) { time_.store(time); }
  void advance(WallDuration by) { time_.store(time_.load() + by); }

 private:
  std::atomic<WallTimePoint> time_;
};

// The wall clock of the runtime the caller runs on (or has entered), else the system's.
WallClock& wall_clock();
WallTimePoint wall_now();

}  // namespace tavio::runtime
