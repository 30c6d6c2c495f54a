#include "plugins/integrations/emis/emis_plugin.h"

namespace tavio::emis {

std::unique_ptr<shell::Plugin> emis_plugin_builder() { return shell::PluginBuilder("emis").build(); }

}  // namespace tavio::emis
