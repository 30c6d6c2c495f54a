#pragma once
// What crosses the IPC boundary of the sign-in commands: the argument records the page sends
// (decoded strictly: wrong types and unknown enum spellings are refused, unknown keys ignored,
// null counts as absent) and the result records, written with their keys in a fixed order.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "plugins/auth0/browser/browser_kind.h"
#include "plugins/auth0/store/auth_store.h"
#include "plugins/auth0/store/login_attempt.h"

namespace tavio::auth0 {

// ---- Arguments ---------------------------------------------------------------------------

struct LoginRequest {
  std::optional<std::string> audience;
  std::optional<std::string> scope;
  std::optional<std::string> prompt;
  std::optional<std::string> screen_hint;
  std::optional<std::string> connection;
  std::optional<std::string> login_hint;
  std::optional<std::string> ui_locales;
  friend bool operator==(const LoginRequest&, const LoginRequest&) = default;
};

enum class LogoutMode { user, exit };
enum class LogoutReason { manual, policy, fallback };

struct LogoutRequest {
  std::optional<LogoutMode> mode;
  std::optional<LogoutReason> reason;
  std::optional<bool> clear_browser_session;
  std::optional<std::string> return_to;
  friend bool operator==(const LogoutRequest&, const LogoutRequest&) = default;
};

struct AccessTokenRequest {
  std::optional<bool> force_refresh;
  friend bool operator==(const AccessTokenRequest&, const AccessTokenRequest&) = default;
};

// Each takes the value of the named argument (null when it was left out) and answers the
// record or the reason it was refused (to go into the shell's invalid-argument text).
std::expected<LoginRequest, std::string> decode_login_request(const nlohmann::json& value);
// Missing or null: every member absent.
std::expected<LogoutRequest, std::string> decode_logout_request(const nlohmann::json& value);
std::expected<AccessTokenRequest, std::string> decode_access_token_request(const nlohmann::json& value);
std::expected<bool, std::string> decode_enabled(const nlohmann::json& value);

// ---- Results -----------------------------------------------------------------------------

struct LoginResponse {
  std::string attempt_id;
  std::string auth_url;
  BrowserKind browser = BrowserKind::Unknown;
};

struct LogoutResponse {
  std::optional<std::string> browser_logout_url;
};

struct AuthSessionResponse {
  bool is_authenticated = false;
  std::optional<std::string> expires_at;
  bool has_refresh_token = false;
  std::optional<std::string> access_token;

  static AuthSessionResponse signed_out(bool has_refresh_token);
  static AuthSessionResponse from_session(const AuthSession& session, bool has_refresh_token);
};

struct AccessTokenResponse {
  std::string access_token;
  std::string expires_at;
  std::optional<std::string> scope;
  std::optional<std::string> token_type;

  static AccessTokenResponse from_session(const AuthSession& session);
};

nlohmann::ordered_json to_json(const LoginResponse& response);
nlohmann::ordered_json to_json(const LogoutResponse& response);
nlohmann::ordered_json to_json(const AuthSessionResponse& response);
nlohmann::ordered_json to_json(const AccessTokenResponse& response);
nlohmann::ordered_json to_json(const AuthDebugInfo& info);

}  // namespace tavio::auth0
