#pragma once
// Plugin "auth0": sign-in with the identity service. Registered at start-up with its own copy
// of the sign-in section; its commands, sign-in flow and exit-time logout are not built yet,
// so for now it holds its configuration and answers no command.

#include <memory>

#include "plugins/auth0/auth0_config.h"
#include "shell/plugin.h"

namespace tavio::auth0 {

// Managed state the plugin registers in its set-up hook: its copy of the section.
struct Auth0PluginConfig {
  Auth0Config config;
};

std::unique_ptr<shell::Plugin> make_auth0_plugin(Auth0Config config);

}  // namespace tavio::auth0
