#pragma once
// The "--debug" switch: trace-level logging and the console output.

#include <span>
#include <string>

namespace tavio::app {

// True when any argument, the program path included, is exactly "--debug".
bool has_debug_flag(std::span<const std::string> args);
// Same, over this process's own arguments.
bool has_debug_flag();

}  // namespace tavio::app
