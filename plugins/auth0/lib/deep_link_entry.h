#pragma once
// The sign-in callback's way in: the deep-link router hands the URL over, the completion runs
// as its own task and tells the page the outcome ("auth:login-success" or "auth:error").

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "plugins/auth0/auth0_config.h"
#include "plugins/auth0/core/callback.h"
#include "plugins/auth0/error/auth0_error.h"
#include "plugins/auth0/store/auth_store.h"
#include "shell/app_handle.h"

namespace tavio::auth0 {

inline constexpr const char* kLoginSuccessEvent = "auth:login-success";
inline constexpr const char* kAuthErrorEvent = "auth:error";

// {"code", "description", "correlation_id", "attempt_id"}, absent values as null.
nlohmann::ordered_json auth_error_payload(const CallbackError& failure);

void emit_auth_error(const shell::AppHandle& app, const CallbackError& failure);

boost::asio::awaitable<void> complete_deep_link_login(shell::AppHandle app, AuthStore store, Auth0Config config,
                                                      std::string url);

// Starts the completion and returns at once; fails ("store_missing", "config_missing") only
// while the plugin's state is not managed.
std::expected<void, Auth0Error> handle_auth_deep_link(const shell::AppHandle& app, const std::string& url);

}  // namespace tavio::auth0
