#pragma once
// The setup step: runs once on the loop's first work, after the plugins' set-up hooks and the
// creation of the windows. Each step stands alone; the step never fails start-up.

#include "shell/app_handle.h"

namespace tavio::app {

void setup_app(bool debug, const shell::AppHandle& app);

}  // namespace tavio::app
