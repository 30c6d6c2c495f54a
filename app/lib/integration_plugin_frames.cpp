/*
 * Builds a plugin that has a name and nothing else.
 */
#include "app/lib/integration_plugin_frames.h"

namespace tavio::app {

std::unique_ptr<shell::Plugin> gdt_plugin_frame() { return shell::PluginBuilder("gdt").build(); }

}  // namespace tavio::app
