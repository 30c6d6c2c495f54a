/*
 * Breaks system times down into local calendar fields and picks the wall clock that answers
 * wall_now(): the current runtime's if there is one, else the machine's.
 */
#include "runtime/wall_clock.h"

#include <ctime>

#include "runtime/clock.h"
#include "runtime/runtime.h"

namespace tavio::runtime {

LocalTime to_local_time(WallTimePoint when) {
  // Whole seconds toward the past, so a time before 1970 keeps a non-negative subsecond.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  // Half a second before 1970 floors to -1 s, which leaves 0.5 s here.
  out.subsecond = when - seconds;
  out.weekday = tm.tm_wday;
  out.utc_offset = std::chrono::seconds(tm.tm_gmtoff);
  out.daylight_saving = tm.tm_isdst > 0;
  if (tm.tm_zone != nullptr) out.zone = tm.tm_zone;
  return out;
}

WallClock& system_wall_clock() {
  static SystemWallClock clock;
  return clock;
}

DerivedWallClock::DerivedWallClock(const Clock& steady, WallTimePoint start)
    : steady_(steady), start_(start), anchor_(steady.now()) {}

WallTimePoint DerivedWallClock::now() const {
  // With the steady clock at 100 s when this was made and at 130 s now, the result is start_ plus
  // 30 s; the machine's wall clock plays no part.
  return start_ + std::chrono::duration_cast<WallDuration>(steady_.now() - anchor_);
}

WallClock& wall_clock() {
  if (auto* runtime = Runtime::current()) return runtime->wall_clock();
  return system_wall_clock();
}

WallTimePoint wall_now() { return wall_clock().now(); }

}  // namespace tavio::runtime
