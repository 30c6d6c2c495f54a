#include "plugins/quorvelle/quorvelle_plugin.h"

namespace tavio::quorvelle {

std::unique_ptr<shell::Plugin> quorvelle_plugin_init() { return shell::PluginBuilder("quorvelle").build(); }

}  // namespace tavio::quorvelle
