#pragma once
// Plugin "rpa", registered at start-up in its place among the plugins. Its commands and hooks
// are not built yet: until they are it answers no command.

#include <memory>

#include "shell/plugin.h"

namespace tavio::rpa {

std::unique_ptr<shell::Plugin> rpa_plugin_builder();

}  // namespace tavio::rpa
