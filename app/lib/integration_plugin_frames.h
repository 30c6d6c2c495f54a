#pragma once
// Interim frames of the "gdt" and "genie" plugins, registered by start-up in their places
// until the plugins' own builders exist in plugins/integrations/. They answer no command.

#include <memory>

#include "shell/plugin.h"

namespace tavio::app {

std::unique_ptr<shell::Plugin> gdt_plugin_frame();
std::unique_ptr<shell::Plugin> genie_plugin_frame();

}  // namespace tavio::app
