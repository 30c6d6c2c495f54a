/*
 * Works out when a granted token stops being usable, writes such an instant as text, and judges
 * the age of sessions and login attempts. The margin counts twice: a 3600 s grant is stored as now
 * + 3570 s, and is_valid turns false at now + 3540 s. Sessions are measured on wall time, attempts
 * on the steady clock.
 */
#include "plugins/auth0/store/session_expiry.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

#include "plugins/auth0/store/login_attempt.h"
#include "runtime/time.h"

namespace tavio::auth0 {

namespace {

constexpr std::int64_t kShortestLifetime = 60;

}  // namespace

runtime::WallTimePoint compute_expires_at(const TokenResponse& response) {
  using namespace std::chrono;
  const auto now = runtime::wall_now();
  const std::int64_t granted = response.expires_in <= kShortestLifetime ? kShortestLifetime : response.expires_in;
  // Seconds that fit between now and the clock's end, so the sum cannot overflow.
  const auto room = duration_cast<seconds>(runtime::WallTimePoint::max() - now).count();
  // granted is at least 60, so the difference stays positive; comparing it with the room first
  // keeps the sum below within the clock.
  if (granted - kExpirySafetyMargin.count() >= room) return runtime::WallTimePoint::max();
  return now + seconds(granted) - kExpirySafetyMargin;
}

std::string format_expires_at(runtime::WallTimePoint instant) {
  using namespace std::chrono;
  // floor rounds towards the past, so one second before 1970 gives 1969-12-31 and 23:59:59, not a
  // negative time of day.
  const auto day_start = floor<days>(instant);
  const year_month_day date{day_start};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) {
    return fmt::format("{}", floor<seconds>(instant).time_since_epoch().count());
  }
  const hh_mm_ss<nanoseconds> time{duration_cast<nanoseconds>(instant - day_start)};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year,
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                time.hours().count(), time.minutes().count(), time.seconds().count());
  if (const auto nanos = time.subseconds().count(); nanos != 0) {
    std::string fraction = fmt::format("{:09}", nanos);
    // A nonzero digit always remains: 500000000 becomes 5, and 001000000 becomes 001.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

bool AuthSession::is_valid() const {
  const auto now = runtime::wall_now();
  // now + margin < expires_at, without overflowing near the clock's end.
  return now < expires_at - kExpirySafetyMargin;
}

bool LoginAttempt::is_expired() const { return elapsed() > kAttemptLifetime; }

runtime::Duration LoginAttempt::elapsed() const { return runtime::now() - created_at; }

}  // namespace tavio::auth0
