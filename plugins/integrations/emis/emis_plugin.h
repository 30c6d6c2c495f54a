#pragma once
// Plugin "emis", registered at start-up in its place among the plugins. Its commands and hooks
// are not built yet: until they are it answers no command.

#include <memory>

#include "shell/plugin.h"

namespace tavio::emis {

std::unique_ptr<shell::Plugin> emis_plugin_builder();

}  // namespace tavio::emis
