#pragma once
// What a command body receives besides its decoded payload arguments: the application and the
// window whose page made the call.

#include <memory>
#include <string>

#include "shell/app_handle.h"

namespace tavio::runtime {
class LockPlace;
}

namespace tavio::app {

struct CommandContext {
  shell::AppHandle app;
  std::string window_label;  // the calling window
  // The call's place in the line of the lock its command works under, taken when the call
  // arrived (empty for commands that take none). The command's first lock uses it up.
  std::shared_ptr<runtime::LockPlace> place{};
};

// The context with the place its call took in its lock's line on arrival.
CommandContext in_line(CommandContext ctx, runtime::LockPlace place);

}  // namespace tavio::app
