#pragma once
// What a command body receives besides its decoded payload arguments: the application and the
// window whose page made the call.

#include <string>

#include "shell/app_handle.h"

namespace tavio::app {

struct CommandContext {
  shell::AppHandle app;
  std::string window_label;  // the calling window
};

}  // namespace tavio::app
