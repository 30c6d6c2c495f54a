#pragma once
// Plugin "global-shortcut", registered with no shortcuts (the program's own hot keys have
// their own keyboard hook). is_registered answers false; unregister and unregister_all do
// nothing; register and register_all are refused: this shell grabs no global keys.

#include <memory>

#include "shell/plugin.h"

namespace tavio::shell {

std::unique_ptr<Plugin> make_global_shortcut_plugin();

}  // namespace tavio::shell
