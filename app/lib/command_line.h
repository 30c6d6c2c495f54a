#pragma once
// The switches the program accepts, for `--help` and for naming the ones it does not know.

#include <span>
#include <string>
#include <vector>

namespace tavio::app {

// True when the arguments (program first) ask for the usage text.
bool wants_help(std::span<const std::string> args);

// The usage text printed for --help.
std::string usage_text(std::string_view program);

// Arguments that look like switches ("-x", "--x") and name none the program accepts, in order.
std::vector<std::string> unknown_switches(std::span<const std::string> args);

}  // namespace tavio::app
