/*
 * Assembles the sign-in plugin: its set-up hook, its commands and its exit hook. Set-up picks the
 * token storage, builds the store on it and registers the store and the configuration as managed
 * state. The command handlers hold no store of their own but look up that state on each call, so
 * set-up has to run before they can answer.
 */
#include "plugins/auth0/auth0_plugin.h"

#include "base/log.h"
#include "platform/credentials/credential_store.h"
#include "plugins/auth0/commands/login_command.h"
#include "plugins/auth0/commands/session_commands.h"
#include "plugins/auth0/lifecycle/logout_on_exit.h"
#include "plugins/auth0/secure_storage/token_storage.h"
#include "plugins/auth0/store/auth_store.h"
#include "shell/path_resolver.h"

namespace tavio::auth0 {

std::unique_ptr<shell::Plugin> make_auth0_plugin(Auth0Config config, Auth0PluginOptions options) {
  // Shared because the set-up hook captures it and then registers the same object as managed
  // state.
  auto owned = std::make_shared<Auth0PluginConfig>(Auth0PluginConfig{std::move(config)});
  auto launcher = options.launcher ? options.launcher : shell::system_launcher();
  auto storage = options.token_storage;
  return shell::PluginBuilder("auth0")
      .setup([owned, storage](const shell::AppHandle& app) -> shell::Result<> {
        // The platform's credential store is created only when set-up runs, and not at all if the
        // options supply a storage.
        auto token_storage = storage ? storage
                                     : std::make_shared<KeychainTokenStorage>(
                                           platform::credentials::make_credential_store());
        // The marker of an interrupted logout lives in the roaming application-data folder;
        // without it only that recovery is lost.
        auto dir = app.path().resolve(shell::BaseDirectory::app_data);
        std::shared_ptr<AuthStore> store;
        if (dir) {
          store = std::make_shared<AuthStore>(AuthStore::with_marker(*dir, token_storage));
        } else {
          TAVIO_WARN("auth0", "[auth0] Could not get app data dir, crash recovery disabled");
          store = std::make_shared<AuthStore>(AuthStore::without_marker(token_storage));
        }
        app.manage(store);
        app.manage(owned);
        // Set-up succeeds even without a data folder, so sign-in keeps working.
        return {};
      })
      .command("auth_login", auth_login_command(launcher))
      .command("auth_logout", auth_logout_command())
      .command("auth_session", auth_session_command())
      .command("auth_debug_info", auth_debug_info_command())
      .command("auth_get_access_token", auth_get_access_token_command())
      .command("auth_set_logout_on_exit", auth_set_logout_on_exit_command())
      .on_run_event([](const shell::AppHandle& app, const shell::RunEvent& event) {
        // Other run events are ignored; only a request to exit can trigger the sign-out.
        if (auto* exit = std::get_if<shell::run_events::ExitRequested>(&event)) on_exit_requested(app, *exit);
      })
      .build();
}

}  // namespace tavio::auth0
