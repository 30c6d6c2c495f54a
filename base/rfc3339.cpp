/*
 * Splits a time point into a calendar day and the time left in it, then adds the shortest of three
 * fraction widths that loses no digits.
 */
#include "base/rfc3339.h"

#include <fmt/format.h>

namespace tavio::time_text {

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(time.time_since_epoch());
  // floor rounds towards the past, so the rest is not negative even before 1970: -1 s gives day -1
  // and 23:59:59.
  auto day = floor<days>(ns);
  const year_month_day date{sys_days{day}};
  auto rest = ns - day;
  const auto h = duration_cast<hours>(rest);
  rest -= h;
  const auto m = duration_cast<minutes>(rest);
  rest -= m;
  const auto s = duration_cast<seconds>(rest);
  const long long frac = (rest - s).count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), h.count(),
                                m.count(), s.count());
  if (frac != 0) {
    // 120,000,000 ns is a whole number of milliseconds and prints as ".120"; 1,000 ns falls to the
    // next branch.
    if (frac % 1'000'000 == 0) {
      out += fmt::format(".{:03}", frac / 1'000'000);
    } else if (frac % 1'000 == 0) {
      out += fmt::format(".{:06}", frac / 1'000);
    } else {
      out += fmt::format(".{:09}", frac);
    }
  }
  out += "+00:00";
  return out;
}

}  // namespace tavio::time_text
