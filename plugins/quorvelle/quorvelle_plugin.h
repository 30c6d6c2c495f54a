#pragma once
// Plugin "quorvelle", registered at start-up in its place among the plugins. Its set-up starts
// the device manager and keeps its handle as managed state; its commands are not built yet, so
// it answers no command.

#include <memory>

#include "shell/plugin.h"

namespace tavio::quorvelle {

std::unique_ptr<shell::Plugin> quorvelle_plugin_init();

}  // namespace tavio::quorvelle
