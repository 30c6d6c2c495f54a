#include "app/session_creation_engine/recording_time.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <vector>

namespace tavio::app::engine {

namespace {

constexpr std::string_view kStartSuffix = ".000Z";

struct WallTime {
  std::int64_t year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Reads up to `max_digits` decimal digits (at least one).
std::optional<std::int64_t> read_digits(std::string_view& text, std::size_t max_digits) {
  std::size_t n = 0;
  std::int64_t value = 0;
  while (n < text.size() && n < max_digits && text[n] >= '0' && text[n] <= '9') {
    if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::nullopt;
    value = value * 10 + (text[n] - '0');
    ++n;
  }
  if (n == 0) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

bool read_char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(std::int64_t y, int m) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Fields may have fewer digits than written; a year of more than four digits needs a sign.
std::optional<WallTime> parse_wall_time(std::string_view text) {
  WallTime t;
  bool negative = false;
  std::size_t year_digits = 4;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    year_digits = 18;
  }
  auto year = read_digits(text, year_digits);
  if (!year) return std::nullopt;
  t.year = negative ? -*year : *year;
  const std::array<std::pair<int*, char>, 5> rest{{{&t.month, '-'},
                                                   {&t.day, '-'},
                                                   {&t.hour, 'T'},
                                                   {&t.minute, ':'},
                                                   {&t.second, ':'}}};
  for (auto [field, separator] : rest) {
    if (!read_char(text, separator)) return std::nullopt;
    auto value = read_digits(text, 2);
    if (!value) return std::nullopt;
    *field = static_cast<int>(*value);
  }
  if (!text.empty()) return std::nullopt;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) ||
      t.hour > 23 || t.minute > 59 || t.second > 59)
    return std::nullopt;
  return t;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

WallTime civil_from_seconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  WallTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = yoe + era * 400 + (t.month <= 2);
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem % 3600 / 60);
  t.second = static_cast<int>(rem % 60);
  return t;
}

std::int64_t seconds_of(const WallTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
         t.second;
}

std::string format_wall_time(const WallTime& t) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

std::optional<long> local_offset_at(std::time_t instant) {
  std::tm local{};
  if (localtime_r(&instant, &local) == nullptr) return std::nullopt;
  return local.tm_gmtoff;
}

bool same_wall_time(std::time_t instant, const WallTime& wall) {
  std::tm local{};
  if (localtime_r(&instant, &local) == nullptr) return false;
  return local.tm_year + 1900 == wall.year && local.tm_mon + 1 == wall.month &&
         local.tm_mday == wall.day && local.tm_hour == wall.hour && local.tm_min == wall.minute &&
         local.tm_sec == wall.second;
}

}  // namespace

std::optional<std::string> parse_local_timestamp(std::string_view local) {
  auto wall = parse_wall_time(local);
  if (!wall || wall->year < 1 || wall->year > 9999) return std::nullopt;
  tzset();  // follow the zone as it is set now
  const std::int64_t naive = seconds_of(*wall);
  // Every offset the zone uses around that day; each gives a candidate instant, kept when the
  // zone maps it back to the same wall-clock time.
  std::vector<std::int64_t> instants;
  for (std::int64_t probe : {naive - 86400, naive, naive + 86400}) {
    auto offset = local_offset_at(static_cast<std::time_t>(probe));
    if (!offset) continue;
    const std::int64_t candidate = naive - *offset;
    if (!same_wall_time(static_cast<std::time_t>(candidate), *wall)) continue;
    if (std::find(instants.begin(), instants.end(), candidate) == instants.end())
      instants.push_back(candidate);
  }
  if (instants.size() != 1) return std::nullopt;
  return format_wall_time(civil_from_seconds(instants.front()));
}

std::optional<std::string> start_time_form(const std::optional<std::string>& utc) {
  if (!utc) return std::nullopt;
  return *utc + std::string(kStartSuffix);
}

std::optional<std::string> compute_end_time(const std::optional<std::string>& start_time,
                                            std::optional<double> duration_seconds) {
  if (!start_time || !duration_seconds) return std::nullopt;
  std::string_view text = *start_time;
  while (text.ends_with(kStartSuffix)) text.remove_suffix(kStartSuffix.size());
  auto wall = parse_wall_time(text);
  if (!wall) return std::nullopt;
  const double ms = *duration_seconds * 1000.0;
  std::int64_t add_ms = 0;
  if (std::isnan(ms)) {
    add_ms = 0;
  } else if (ms >= 9.2e18) {
    add_ms = std::numeric_limits<std::int64_t>::max();
  } else if (ms <= -9.2e18) {
    add_ms = std::numeric_limits<std::int64_t>::min();
  } else {
    add_ms = static_cast<std::int64_t>(ms);  // cut toward zero
  }
  // Whole seconds of the sum, rounded toward negative infinity; beyond the calendar: nothing.
  const std::int64_t start = seconds_of(*wall);
  std::int64_t add_s = add_ms / 1000;
  if (add_ms % 1000 < 0) --add_s;
  constexpr std::int64_t kLimit = std::int64_t{1} << 50;
  if (add_s > kLimit || add_s < -kLimit || start > kLimit || start < -kLimit) return std::nullopt;
  return format_wall_time(civil_from_seconds(start + add_s)) + std::string(kStartSuffix);
}

}  // namespace tavio::app::engine
