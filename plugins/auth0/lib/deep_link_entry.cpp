/*
 * Carries a sign-in callback URL to a result the page can see. handle_auth_deep_link looks up the
 * managed store and configuration and starts complete_deep_link_login as a detached task. That
 * task awaits process_auth_callback and emits either the login event or, through emit_auth_error,
 * a telemetry record and the error event. A rejected callback is therefore not reported to the
 * caller of the entry.
 */
#include "plugins/auth0/lib/deep_link_entry.h"

#include "base/json_plain.h"
#include "base/log.h"
#include "plugins/auth0/auth0_plugin.h"
#include "plugins/auth0/telemetry/auth_telemetry.h"
#include "runtime/runtime.h"

namespace tavio::auth0 {

namespace {

constexpr const char* kDeepLinkEntryTarget = "auth0::deeplink";


// The attempt id wins and the state stands in when there is none. A failure with only state "s"
// gives correlation_id "s" and attempt_id null; with neither, both are null.
std::optional<std::string> correlation_of(const CallbackError& failure) {
  if (failure.attempt_id) return failure.attempt_id;
  return failure.state;
}

}  // namespace

nlohmann::ordered_json auth_error_payload(const CallbackError& failure) {
  const AuthErrorKind kind = auth_error_kind(failure.error);
  auto nullable = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["code"] = std::string(kind.kind);
  payload["description"] = nullable(kind.detail);
  payload["correlation_id"] = nullable(correlation_of(failure));
  payload["attempt_id"] = nullable(failure.attempt_id);
  return payload;
}

void emit_auth_error(const shell::AppHandle& app, const CallbackError& failure) {
  const AuthErrorKind kind = auth_error_kind(failure.error);
  const auto correlation = correlation_of(failure);
  // These views point into correlation and kind, so both locals must live until track_auth_error
  // returns.
  std::optional<std::string_view> correlation_view;
  if (correlation) correlation_view = *correlation;
  std::optional<std::string_view> detail;
  if (kind.detail) detail = *kind.detail;
  // Recorded before the event is emitted, so a failing emit costs the page its notice but not the
  // telemetry.
  track_auth_error(kind.kind, correlation_view, detail);
  if (auto emitted = app.emit(kAuthErrorEvent, tavio::json::plain_json(auth_error_payload(failure))); !emitted) {
    TAVIO_WARN(kDeepLinkEntryTarget, "Failed to emit auth:error event: {}", emitted.error().message());
  }
}

// The parameters are values because the task runs on after handle_auth_deep_link has returned;
// references could dangle across the co_await.
boost::asio::awaitable<void> complete_deep_link_login(shell::AppHandle app, AuthStore store, Auth0Config config,
                                                      std::string url) {
  auto outcome = co_await process_auth_callback(store, std::move(config), std::move(url));
  if (!outcome) {
    TAVIO_WARN(kDeepLinkEntryTarget, "Auth0 deep-link rejected: {}", outcome.error().error.message());
    emit_auth_error(app, outcome.error());
    co_return;
  }
  TAVIO_INFO(kDeepLinkEntryTarget, "Auth0 deep-link handled successfully");
  if (auto emitted = app.emit(kLoginSuccessEvent, tavio::json::plain_json(to_json(*outcome))); !emitted) {
    TAVIO_WARN(kDeepLinkEntryTarget, "Failed to emit auth:login-success: {}", emitted.error().message());
  }
}

std::expected<void, Auth0Error> handle_auth_deep_link(const shell::AppHandle& app, const std::string& url) {
  auto store = app.try_state<AuthStore>();
  if (!store) return std::unexpected(Auth0Error(Auth0Error::Variant::NotImplemented, "store_missing"));
  auto config = app.try_state<Auth0PluginConfig>();
  if (!config) return std::unexpected(Auth0Error(Auth0Error::Variant::NotImplemented, "config_missing"));
  // An application that is no longer alive counts as success: nothing is started and no event
  // follows.
  if (!app.alive()) return {};
  app.runtime().spawn_detached(complete_deep_link_login(app, *store, config->config, url), "auth0-callback");
  return {};
}

}  // namespace tavio::auth0
