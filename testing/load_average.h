#pragma once
// The machine's load average over 1, 5 and 15 minutes as /proc/loadavg gives it ("2.10 1.85
// 1.40"), for tests whose timing figures are read beside the load they were measured under.

#include <string>

namespace tavio::testing {

std::string load_average();

}  // namespace tavio::testing
