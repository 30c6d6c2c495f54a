#pragma once
// Plugin "auth0": sign-in with the identity service. Registered at start-up with its own copy
// of the sign-in section; its set-up registers that copy and the sign-in state store. It
// answers the six sign-in commands, takes callback URLs through handle_auth_deep_link
// (lib/deep_link_entry.h) and signs out before a user's exit when logout on exit is on.

#include <memory>

#include "plugins/auth0/auth0_config.h"
#include "shell/plugin.h"
#include "shell/process_launcher.h"

namespace tavio::auth0 {

class TokenStorage;

// Managed state the plugin registers in its set-up hook: its copy of the section.
struct Auth0PluginConfig {
  Auth0Config config;
};

struct Auth0PluginOptions {
  // Runs xdg-mime and the URL opener; the system's when unset.
  std::shared_ptr<shell::ProcessLauncher> launcher;
  // Where the refresh token is kept; the platform's credential store when unset.
  std::shared_ptr<TokenStorage> token_storage;
};

std::unique_ptr<shell::Plugin> make_auth0_plugin(Auth0Config config, Auth0PluginOptions options = {});

}  // namespace tavio::auth0
