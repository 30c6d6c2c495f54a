/*
 * Judges libatspi calls by elapsed time: next() sets the time-out and notes the start, then
 * answered() or the following next() marks a miss, which is never cleared.
 */
#include "platform/atspi/call_bound.h"

#include <atspi/atspi.h>

#include <algorithm>

namespace tavio::platform::atspi {

CallBound::CallBound(Clock::time_point until, std::chrono::milliseconds longest)
    : until_(until), longest_(longest) {}

void CallBound::note_last_call(Clock::time_point now) {
  if (!last_start_) return;
  // Without answered() right after the call, the job's own work until next() counts too.
  if (now - *last_start_ >= last_given_) missed_ = true;
  last_start_.reset();
}

bool CallBound::next() {
  if (!until_) return true;
  const auto now = Clock::now();
  note_last_call(now);
  if (missed_ || now >= *until_) return false;
  // libatspi waits out an unanswered call's time-out twice before it gives up on it.
  const auto given = std::clamp<Clock::duration>((*until_ - now) / 2,
                                                 std::chrono::milliseconds(1), longest_);
  // Rounded up so a timed-out call has lasted at least last_given_: 5 ms left gives 2.5 ms, set as
  // 3.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(given);
  atspi_set_timeout(static_cast<gint>(ms.count()), static_cast<gint>(ms.count()));
  last_start_ = now;
  last_given_ = given;
  return true;
}

bool CallBound::answered() {
  if (until_) note_last_call(Clock::now());
  return !missed_;
}

bool CallBound::missed() const { return missed_; }

void CallBound::end_by(Clock::time_point until) {
  // Without a bound this sets none.
  if (until_) until_ = std::min(*until_, until);
}

}  // namespace tavio::platform::atspi
