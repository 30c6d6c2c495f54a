/*
 * Starts a sign-in: begins an attempt, reports the default browser and opens the sign-in page in
 * it. The command handler checks the request and the managed state on the caller's side, then
 * detaches run_login, which moves the blocking auth_login to a worker and answers the call with
 * its result. Success here means only that the page was handed to the desktop, not that the user
 * has signed in.
 */
#include "plugins/auth0/commands/login_command.h"

#include <boost/asio/awaitable.hpp>

#include "base/log.h"
#include "plugins/auth0/auth0_plugin.h"
#include "plugins/auth0/browser/default_browser.h"
#include "plugins/auth0/browser/system_browser.h"
#include "plugins/auth0/core/login_start.h"
#include "plugins/auth0/error/desktop_auth0_error.h"
#include "plugins/auth0/telemetry/auth_telemetry.h"
#include "runtime/runtime.h"

namespace tavio::auth0 {

namespace {

constexpr const char* kLoginCommandTarget = "auth0::commands";

using LoginResult = std::expected<LoginResponse, Auth0Error>;

// Takes everything by value because the coroutine is detached and outlives the handler that
// created it.
boost::asio::awaitable<void> run_login(shell::Call call, AuthStore store, Auth0Config config, LoginRequest request,
                                       std::shared_ptr<shell::ProcessLauncher> launcher) {
  auto& runtime = call.app.runtime();
  // Owns its data, launcher included, since it runs on another thread.
  auto work = [store, config = std::move(config), request = std::move(request), launcher]() -> LoginResult {
    return auth_login(store, config, request, *launcher);
  };
  auto ran = co_await runtime.spawn_blocking(std::move(work));
  // There are two layers of failure: the outer one means the work itself did not complete, the
  // inner one that the sign-in could not be started.
  if (!ran) {
    call.reject(ran.error().to_string());
    co_return;
  }
  if (!*ran) {
    call.reject_ordered(desktop_auth0_error(ran->error()));
    co_return;
  }
  call.resolve_ordered(to_json(**ran));
}

}  // namespace

LoginResult auth_login(const AuthStore& store, const Auth0Config& config, const LoginRequest& request,
                       shell::ProcessLauncher& launcher) {
  // Comes first, so a request that cannot begin an attempt opens no browser and sends no browser
  // telemetry.
  auto begun = begin_login(store, config, request);
  if (!begun) return std::unexpected(begun.error());
  const DetectedBrowser browser = detect_default_browser(launcher);
  const std::string& attempt_id = begun->attempt.attempt_id;
  TAVIO_LOG_FIELDS(log::Level::info, kLoginCommandTarget,
                   ({{"attempt_id", attempt_id},
                     {"browser", std::string(log_name(browser.kind))},
                     {"identifier", browser.identifier.value_or("none")},
                     {"source", std::string(browser.detection_source)}}),
                   "[auth_login] Launching browser for Auth0 login");
  // Sent before the page is opened, so an attempt whose launch is refused records both this event
  // and the blocked one.
  track_browser_launched(attempt_id, browser);
  // The detected browser plays no part in the launch; an Unknown result does not stop it.
  if (auto opened = open_in_default_browser(launcher, begun->auth_url); !opened) {
    track_browser_blocked(attempt_id, browser, opened.error());
    return std::unexpected(Auth0Error(Auth0Error::Variant::BrowserLaunch, opened.error()));
  }
  TAVIO_LOG_FIELDS(log::Level::info, kLoginCommandTarget, ({{"attempt_id", attempt_id}}),
                   "[auth_login] Browser launched successfully");
  return LoginResponse{attempt_id, begun->auth_url, browser.kind};
}

shell::PluginBuilder::CommandHandler auth_login_command(std::shared_ptr<shell::ProcessLauncher> launcher) {
  return [launcher = std::move(launcher)](shell::Call call) {
    auto value = call.arg<nlohmann::json>("request");
    if (!value) return (void)call.reject(value.error());
    auto request = decode_login_request(*value);
    if (!request) return (void)call.reject(call.invalid_args("request", request.error()));
    auto store = call.app.try_state<AuthStore>();
    auto config = call.app.try_state<Auth0PluginConfig>();
    // Both are registered by the plugin's set-up hook.
    if (!store || !config) return (void)call.reject("state not managed");
    // Tested before the runtime is used; when the application is no longer alive the call gets no
    // answer from here.
    if (!call.app.alive()) return;
    auto& runtime = call.app.runtime();
    // Read before the call is moved below. Within one argument list the order of evaluation is not
    // fixed, so the key could otherwise be taken from a moved-from call.
    std::string name = call.key();
    // Copies the store and the configuration out of the managed state and returns at once;
    // run_login sends the reply later.
    runtime.spawn_detached(run_login(std::move(call), *store, config->config, std::move(*request), launcher),
                           std::move(name));
  };
}

}  // namespace tavio::auth0
