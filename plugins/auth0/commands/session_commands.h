#pragma once
// The sign-in commands besides "auth_login": session query, access token, logout, the
// logout-on-exit switch and the diagnostic dump. Each handler decodes its arguments, then
// answers from its own task.

#include <boost/asio/awaitable.hpp>

#include "plugins/auth0/auth0_config.h"
#include "plugins/auth0/dto/auth_payloads.h"
#include "plugins/auth0/store/auth_store.h"
#include "shell/plugin.h"

namespace tavio::auth0 {

// Never fails: recovers an interrupted logout, answers the cached session, or restores one
// from the stored refresh token.
boost::asio::awaitable<AuthSessionResponse> auth_session(AuthStore store, Auth0Config config);

// The refusal of "auth_debug_info" while the diagnostic commands are off.
Auth0Error debug_info_disabled();

shell::PluginBuilder::CommandHandler auth_session_command();
shell::PluginBuilder::CommandHandler auth_get_access_token_command();
shell::PluginBuilder::CommandHandler auth_logout_command();
shell::PluginBuilder::CommandHandler auth_debug_info_command();
shell::PluginBuilder::CommandHandler auth_set_logout_on_exit_command();

}  // namespace tavio::auth0
