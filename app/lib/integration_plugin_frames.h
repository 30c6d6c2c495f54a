#pragma once
// Interim frame of the "gdt" plugin, registered by start-up in its place until the plugin's
// own builder exists in plugins/integrations/. It answers no command.

#include <memory>

#include "shell/plugin.h"

namespace tavio::app {

std::unique_ptr<shell::Plugin> gdt_plugin_frame();

}  // namespace tavio::app
