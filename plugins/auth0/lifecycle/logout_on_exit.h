#pragma once
// Signing out when the user closes the application with logout on exit turned on: the exit
// is held back, the logout runs under the marker of an interrupted logout, then the program
// exits with code 0 (an exit with a code, which the hook lets pass).

#include <boost/asio/awaitable.hpp>

#include "plugins/auth0/auth0_config.h"
#include "plugins/auth0/store/auth_store.h"
#include "shell/app_handle.h"
#include "shell/run_event.h"

namespace tavio::auth0 {

boost::asio::awaitable<void> run_logout_on_exit(shell::AppHandle app, AuthStore store, Auth0Config config);

// The plugin's exit hook: acts on a request without an exit code only; spawns, never waits.
void on_exit_requested(const shell::AppHandle& app, const shell::run_events::ExitRequested& request);

}  // namespace tavio::auth0
