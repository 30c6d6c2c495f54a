#include "plugins/rpa/rpa_plugin.h"

namespace tavio::rpa {

std::unique_ptr<shell::Plugin> rpa_plugin_builder() { return shell::PluginBuilder("rpa").build(); }

}  // namespace tavio::rpa
