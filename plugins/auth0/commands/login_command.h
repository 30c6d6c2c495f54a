#pragma once
// "auth_login": starts a login, reports the likely browser, and asks the desktop to open the
// authorize URL. The outcome of the sign-in arrives later through the callback.

#include <expected>
#include <memory>

#include "plugins/auth0/auth0_config.h"
#include "plugins/auth0/dto/auth_payloads.h"
#include "plugins/auth0/error/auth0_error.h"
#include "plugins/auth0/store/auth_store.h"
#include "shell/plugin.h"
#include "shell/process_launcher.h"

namespace tavio::auth0 {

// The command's body. Blocking (runs xdg-mime and the opener). A refused launch leaves the
// attempt pending and fails with BrowserLaunch after both telemetry records.
std::expected<LoginResponse, Auth0Error> auth_login(const AuthStore& store, const Auth0Config& config,
                                                    const LoginRequest& request, shell::ProcessLauncher& launcher);

// Decodes "request", then runs the body on the blocking pool.
shell::PluginBuilder::CommandHandler auth_login_command(std::shared_ptr<shell::ProcessLauncher> launcher);

}  // namespace tavio::auth0
