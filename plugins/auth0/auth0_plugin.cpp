#include "plugins/auth0/auth0_plugin.h"

namespace tavio::auth0 {

std::unique_ptr<shell::Plugin> make_auth0_plugin(Auth0Config config) {
  auto owned = std::make_shared<Auth0PluginConfig>(Auth0PluginConfig{std::move(config)});
  return shell::PluginBuilder("auth0")
      .setup([owned](const shell::AppHandle& app) -> shell::Result<> {
        app.manage(owned);
        return {};
      })
      .build();
}

}  // namespace tavio::auth0
