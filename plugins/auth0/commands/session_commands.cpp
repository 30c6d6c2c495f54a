#include "plugins/auth0/commands/session_commands.h"

#include <optional>

#include "base/log.h"
#include "plugins/auth0/auth0_plugin.h"
#include "plugins/auth0/core/logout.h"
#include "plugins/auth0/core/session_access.h"
#include "plugins/auth0/error/desktop_auth0_error.h"
#include "plugins/auth0/telemetry/auth_telemetry.h"
#include "runtime/runtime.h"

namespace tavio::auth0 {

namespace {

constexpr const char* kSessionCommandsTarget = "auth0::commands";

struct PluginState {
  AuthStore store;
  Auth0Config config;
};

// Rejects the call when the plugin's state is not managed (only before its set-up ran).
std::optional<PluginState> plugin_state(const shell::Call& call) {
  auto store = call.app.try_state<AuthStore>();
  auto config = call.app.try_state<Auth0PluginConfig>();
  if (!store || !config) {
    call.reject("state not managed");
    return std::nullopt;
  }
  if (!call.app.alive()) return std::nullopt;
  return PluginState{*store, config->config};
}

// The answer runs as its own task, named after the call.
template <typename Answer, typename... Args>
void spawn_answer(shell::Call call, Answer answer, Args&&... args) {
  auto& runtime = call.app.runtime();
  std::string name = call.key();
  runtime.spawn_detached(answer(std::move(call), std::forward<Args>(args)...), std::move(name));
}

boost::asio::awaitable<void> answer_session(shell::Call call, PluginState state) {
  auto response = co_await auth_session(state.store, state.config);
  call.resolve_ordered(to_json(response));
}

boost::asio::awaitable<void> answer_access_token(shell::Call call, PluginState state, bool force) {
  auto session = co_await get_auth_session(state.store, state.config, force);
  if (!session) {
    call.reject_ordered(desktop_auth0_error(session.error()));
    co_return;
  }
  call.resolve_ordered(to_json(AccessTokenResponse::from_session(*session)));
}

boost::asio::awaitable<void> answer_logout(shell::Call call, PluginState state, LogoutRequest request) {
  auto done = co_await logout_and_revoke(state.store, state.config, std::move(request));
  if (!done) {
    call.reject_ordered(desktop_auth0_error(done.error()));
    co_return;
  }
  call.resolve_ordered(to_json(*done));
}

boost::asio::awaitable<void> answer_debug_info(shell::Call call, PluginState state) {
  if (!state.config.debug_enabled) {
    call.reject_ordered(desktop_auth0_error(debug_info_disabled()));
    co_return;
  }
  auto info = state.store.debug_info(state.config);
  if (!info) {
    call.reject_ordered(desktop_auth0_error(info.error()));
    co_return;
  }
  call.resolve_ordered(to_json(*info));
}

boost::asio::awaitable<void> answer_logout_on_exit(shell::Call call, PluginState state, bool enabled) {
  state.store.set_logout_on_exit(enabled);
  call.resolve(nullptr);
  co_return;
}

}  // namespace

Auth0Error debug_info_disabled() {
  return Auth0Error(Auth0Error::Variant::NotImplemented,
                    "Debug command only available in debug builds. Use `cmake --build --preset dev` or set "
                    "AUTH0_DEBUG_ENABLED=1 to enable.");
}

boost::asio::awaitable<AuthSessionResponse> auth_session(AuthStore store, Auth0Config config) {
  if (store.recover_interrupted_logout(config)) {
    TAVIO_INFO(kSessionCommandsTarget, "[auth_session] Cleared tokens from interrupted logout");
    track_crash_recovery(true);
    co_return AuthSessionResponse::signed_out(store.has_refresh_token(config));
  }
  if (auto session = store.current_session()) {
    co_return AuthSessionResponse::from_session(*session, store.has_refresh_token(config));
  }
  if (!store.has_refresh_token(config)) co_return AuthSessionResponse::signed_out(false);
  TAVIO_INFO(kSessionCommandsTarget, "[auth_session] No cached session, attempting to restore using refresh token");
  auto restored = co_await get_auth_session(store, config, false);
  if (restored) {
    TAVIO_INFO(kSessionCommandsTarget, "[auth_session] Successfully restored session using refresh token");
    co_return AuthSessionResponse::from_session(*restored, true);
  }
  TAVIO_WARN(kSessionCommandsTarget, "[auth_session] Failed to restore session using refresh token: {}", restored.error().message());
  co_return AuthSessionResponse::signed_out(store.has_refresh_token(config));
}

shell::PluginBuilder::CommandHandler auth_session_command() {
  return [](shell::Call call) {
    auto state = plugin_state(call);
    if (!state) return;
    spawn_answer(std::move(call), answer_session, std::move(*state));
  };
}

shell::PluginBuilder::CommandHandler auth_get_access_token_command() {
  return [](shell::Call call) {
    auto value = call.arg<nlohmann::json>("request");
    if (!value) return (void)call.reject(value.error());
    auto request = decode_access_token_request(*value);
    if (!request) return (void)call.reject(call.invalid_args("request", request.error()));
    auto state = plugin_state(call);
    if (!state) return;
    spawn_answer(std::move(call), answer_access_token, std::move(*state), request->force_refresh.value_or(false));
  };
}

shell::PluginBuilder::CommandHandler auth_logout_command() {
  return [](shell::Call call) {
    auto value = call.optional_arg<nlohmann::json>("request");
    if (!value) return (void)call.reject(value.error());
    auto request = decode_logout_request(value->value_or(nullptr));
    if (!request) return (void)call.reject(call.invalid_args("request", request.error()));
    auto state = plugin_state(call);
    if (!state) return;
    spawn_answer(std::move(call), answer_logout, std::move(*state), std::move(*request));
  };
}

shell::PluginBuilder::CommandHandler auth_debug_info_command() {
  return [](shell::Call call) {
    auto state = plugin_state(call);
    if (!state) return;
    spawn_answer(std::move(call), answer_debug_info, std::move(*state));
  };
}

shell::PluginBuilder::CommandHandler auth_set_logout_on_exit_command() {
  return [](shell::Call call) {
    auto value = call.arg<nlohmann::json>("enabled");
    if (!value) return (void)call.reject(value.error());
    auto enabled = decode_enabled(*value);
    if (!enabled) return (void)call.reject(call.invalid_args("enabled", enabled.error()));
    auto state = plugin_state(call);
    if (!state) return;
    spawn_answer(std::move(call), answer_logout_on_exit, std::move(*state), *enabled);
  };
}

}  // namespace tavio::auth0
