#pragma once
// Plugin "emis": nineteen commands over one EMIS connection. In this build every connection
// attempt is refused as not supported on the platform, so "get_session" and every data
// command answer that no connection exists. The setup hook registers EmisState (no client);
// the exit hook releases a client, if any.

#include <memory>

#include "plugins/integrations/emis/commands/context.h"
#include "shell/plugin.h"

namespace tavio::emis {

std::unique_ptr<shell::Plugin> emis_plugin_builder(EmisCommandContext context = {});

}  // namespace tavio::emis
