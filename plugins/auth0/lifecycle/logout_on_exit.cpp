/*
 * Delays a user's exit until a sign-out has been tried. on_exit_requested decides at once whether
 * to step in; if so it prevents the exit and spawns run_logout_on_exit, which ends in app.exit(0).
 * That exit carries a code and passes the hook, which keeps the two from looping.
 */
#include "plugins/auth0/lifecycle/logout_on_exit.h"

#include "base/log.h"
#include "plugins/auth0/auth0_plugin.h"
#include "plugins/auth0/core/logout.h"
#include "plugins/auth0/telemetry/auth_telemetry.h"
#include "runtime/runtime.h"

namespace tavio::auth0 {

namespace {

constexpr const char* kLogoutOnExitTarget = "auth0::exit";

}  // namespace

boost::asio::awaitable<void> run_logout_on_exit(shell::AppHandle app, AuthStore store, Auth0Config config) {
  // Set before the first co_await, so a program killed during the logout leaves the marker for the
  // next session query to find.
  store.set_logout_pending_marker(true);
  auto done = co_await logout_and_revoke(store, std::move(config), LogoutRequest{});
  if (done) {
    TAVIO_INFO(kLogoutOnExitTarget, "[auth0:exit] Logout-on-exit completed successfully");
    track_logout_on_exit("success", std::nullopt);
  } else {
    const std::string why = done.error().message();
    TAVIO_WARN(kLogoutOnExitTarget, "[auth0:exit] Logout-on-exit failed: {}", why);
    track_logout_on_exit("failed", why);
  }
  // Runs after a failed logout too: the marker stands for a logout cut short, not for one that
  // ended with an error.
  store.set_logout_pending_marker(false);
  TAVIO_INFO(kLogoutOnExitTarget, "[auth0:exit] Exiting app");
  app.exit(0);
}

void on_exit_requested(const shell::AppHandle& app, const shell::run_events::ExitRequested& request) {
  // The program's own exits (the one below included) carry a code and pass untouched.
  if (request.code) return;
  auto store = app.try_state<AuthStore>();
  if (!store) {
    TAVIO_DEBUG(kLogoutOnExitTarget, "[auth0:exit] Store not available, skipping logout-on-exit");
    return;
  }
  if (!store->logout_on_exit()) {
    TAVIO_DEBUG(kLogoutOnExitTarget, "[auth0:exit] Logout-on-exit disabled, proceeding with normal exit");
    return;
  }
  auto config = app.try_state<Auth0PluginConfig>();
  if (!config) {
    TAVIO_WARN(kLogoutOnExitTarget, "[auth0:exit] Config not available, cannot perform logout");
    track_logout_on_exit("skipped", "config_unavailable");
    return;
  }
  if (!app.alive()) return;
  TAVIO_INFO(kLogoutOnExitTarget, "[auth0:exit] Performing logout before exit");
  // Each return above lets the exit go ahead. From here on, leaving depends on the spawned task
  // reaching app.exit(0).
  request.prevent();
  app.runtime().spawn_detached(run_logout_on_exit(app, *store, config->config), "auth0-logout-on-exit");
}

}  // namespace tavio::auth0
