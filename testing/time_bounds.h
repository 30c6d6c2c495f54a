#pragma once
// Wall-clock bounds in tests come in two kinds.
// - A promise of the program (a search that answers within a tenth of a second of its time-out,
//   a state that answers during a download) is measured on the program's own clock where the
//   driver's round trip would add to it, and is kept as the program promises it.
// - A guard against a hang only tells "ended" from "never ended" or "waited for the wrong
//   thing". It gets `kBusyMachineAllowance` on top of the figure it waits for: the scheduling
//   delay a sanitizer build sees with every core busy. Where the wrong thing would end soon
//   after the figure, the test makes it end later than the bound instead of tightening it.
// A test of how much work something takes (linear, not the square of its input) measures the
// processor time of its own thread, which a busy machine does not stretch.

#include <time.h>

#include <chrono>

namespace tavio::testing {

inline constexpr std::chrono::milliseconds kBusyMachineAllowance{5000};

// The longest a wait of `figure` may take in a test before it counts as hung.
constexpr std::chrono::milliseconds hang_bound(std::chrono::milliseconds figure) {
  return figure + kBusyMachineAllowance;
}

// Processor time used so far by the calling thread.
inline std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace tavio::testing
