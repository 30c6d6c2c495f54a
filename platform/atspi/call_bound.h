#pragma once
// The D-Bus calls of one worker job that must be over by a time (a search's end). libatspi
// bounds every call by one process-wide time-out, so a job that makes several calls sets it
// again before each: a call waits no longer than the time the job has left (libatspi waits an
// unanswered call's time-out twice, so it is given half of that). A call that took
// the whole of its time went unanswered (libatspi mostly answers such a call as an empty value,
// without an error), and its application's next call would wait as long again: the job makes no
// further call once one has.
//
// Worker-thread only: it changes libatspi's time-out, which the worker puts back after the job.

#include <chrono>
#include <optional>

namespace tavio::platform::atspi {

class CallBound {
 public:
  using Clock = std::chrono::steady_clock;

  // No bound: every call may be made, with the worker's own time-out.
  CallBound() = default;
  // Calls end by `until`; none waits longer than `longest`.
  CallBound(Clock::time_point until, std::chrono::milliseconds longest);

  // Before a call: false when it must not be made (the time is over, or an earlier call went
  // unanswered); otherwise the call is given the time left.
  bool next();
  // Right after a call: false when it (or an earlier one) took the whole of its time.
  bool answered();
  // Whether a call before the last one asked for went unanswered.
  bool missed() const;
  // Ends the calls earlier: by `until` if that comes first.
  void end_by(Clock::time_point until);
  bool bounded() const { return until_.has_value(); }

 private:
  void note_last_call(Clock::time_point now);

  std::optional<Clock::time_point> until_;
  std::chrono::milliseconds longest_{0};
  std::optional<Clock::time_point> last_start_;
  Clock::duration last_given_{0};
  bool missed_ = false;
};

}  // namespace tavio::platform::atspi
