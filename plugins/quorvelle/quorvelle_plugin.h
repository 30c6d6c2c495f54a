#pragma once
// Plugin "quorvelle", registered at start-up in its place among the plugins. Its commands and hooks
// are not built yet: until they are it answers no command.

#include <memory>

#include "shell/plugin.h"

namespace tavio::quorvelle {

std::unique_ptr<shell::Plugin> quorvelle_plugin_init();

}  // namespace tavio::quorvelle
