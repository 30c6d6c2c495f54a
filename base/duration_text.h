#pragma once
// Durations in log lines, in their shortest unit: "100ms", "1.0534127s", "250µs".

#include <chrono>
#include <string>

namespace tavio {

std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace tavio
