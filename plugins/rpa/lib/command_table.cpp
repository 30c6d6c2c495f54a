#include "plugins/rpa/lib/command_table.h"

#include <algorithm>

namespace tavio::rpa {

const RpaCommandSpec* find_rpa_command(std::string_view name) {
  auto it = std::ranges::find(kRpaCommands, name, &RpaCommandSpec::name);
  return it == kRpaCommands.end() ? nullptr : &*it;
}

}  // namespace tavio::rpa
