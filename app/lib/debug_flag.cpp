#include "app/lib/debug_flag.h"

#include <algorithm>

#include "shell/plugins/deep_link.h"

namespace tavio::app {

bool has_debug_flag(std::span<const std::string> args) {
  // Byte comparison: an argument that is not valid text cannot equal the switch, and the scan
  // goes on past it.
  return std::ranges::any_of(args, [](const std::string& a) { return a == "--debug"; });
}

bool has_debug_flag() {
  auto args = shell::process_arguments();
  return has_debug_flag(args);
}

}  // namespace tavio::app
