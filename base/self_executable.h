#pragma once
// The path this program was started from, for starting it again (a restart, the crash
// reporter): started through /proc/self/exe a process shows as "exe" in ps and pgrep.

#include <string>

namespace tavio {

// The executable's real path; "/proc/self/exe" when it is gone (replaced or deleted).
std::string self_executable_path();

}  // namespace tavio
