#pragma once
// The four windows the shell creates at start-up, in creation order: "dictation-widget",
// "overlay", "recording-toolbar", "main". Only "main" is visible at start; the other three
// are shown, moved and hidden by the features that own them.

#include <vector>

#include "shell/window_config.h"

namespace tavio::app::context {

std::vector<shell::WindowConfig> window_definitions();

}  // namespace tavio::app::context
