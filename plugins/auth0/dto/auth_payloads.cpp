/*
 * Converts between JSON and the records of the sign-in commands. The record decoders hand a table
 * of fields to read_record_fields, where each row joins a JSON key to a member and the reader for
 * it; a reader returns an error text, or nothing on success. In the other direction, the
 * from_session and signed_out factories build a response from a session or its absence, and the
 * to_json overloads write it. ordered_json keeps keys in the order they are first assigned, so the
 * order of the statements is the order of the output.
 */
#include "plugins/auth0/dto/auth_payloads.h"

#include <array>

#include "base/record_reader.h"
#include "plugins/auth0/store/session_expiry.h"

namespace tavio::auth0 {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using tavio::json::FieldError;
using tavio::json::FieldSpec;
using tavio::json::Presence;
using tavio::json::RecordShape;
using tavio::json::read_member;

// read_bool writes to a plain bool, so the value passes through a local; the member is set only on
// success and stays as it was when the value is refused.
FieldError read_optional_bool(const json& value, std::optional<bool>& into) {
  bool flag = false;
  if (auto error = tavio::json::read_bool(value, flag)) return error;
  into = flag;
  return std::nullopt;
}

// One of `names` exactly (lower case); anything else names what was expected.
template <typename E, std::size_t N>
FieldError read_enum(const json& value, const std::array<std::string_view, N>& names, std::optional<E>& into) {
  // The list of names is built first because both refusals below quote it. Two names are joined
  // with "or"; three are joined with commas and introduced by "one of".
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) expected += i + 1 == N ? (N == 2 ? " or " : ", ") : ", ";
    expected += "`" + std::string(names[i]) + "`";
  }
  if (!value.is_string()) return tavio::json::invalid_type(value, N == 2 ? expected : "one of " + expected);
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (text == names[i]) {
      // The position in the name table becomes the enumerator, so "exit" at index 1 turns into
      // LogoutMode::exit. This holds only while the enum counts up from 0 in the same order as its
      // names.
      into = static_cast<E>(i);
      return std::nullopt;
    }
  }
  return "unknown variant `" + text + "`, expected " + (N == 2 ? expected : "one of " + expected);
}

// A new enumerator needs its name at the same position here. A third mode would also change the
// error text from the "or" form to the "one of" form.
constexpr std::array<std::string_view, 2> kModes = {"user", "exit"};
constexpr std::array<std::string_view, 3> kReasons = {"manual", "policy", "fallback"};

// These two wrappers fix the name table, which leaves a reader with just the value and the target,
// the form read_member is given for the other fields too.
FieldError read_mode(const json& value, std::optional<LogoutMode>& into) { return read_enum(value, kModes, into); }
FieldError read_reason(const json& value, std::optional<LogoutReason>& into) {
  return read_enum(value, kReasons, into);
}

// Both branches yield an ordered_json, so an absent value is written as null and its key stays in
// the output.
template <typename T>
ordered_json nullable(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

std::expected<LoginRequest, std::string> decode_login_request(const json& value) {
  using tavio::json::read_string;
  // The count in this text is written by hand; keep it equal to the number of rows in kFields.
  static constexpr RecordShape kShape{"LoginRequest", "struct LoginRequest with 7 elements"};
  // The keys are camel case while the members are snake case: "loginHint" fills login_hint. All
  // rows are optional_default, so an empty object decodes to a request with no member set.
  static constexpr std::array<FieldSpec<LoginRequest>, 7> kFields{{
      {"audience", Presence::optional_default, &read_member<&LoginRequest::audience, read_string>},
      {"scope", Presence::optional_default, &read_member<&LoginRequest::scope, read_string>},
      {"prompt", Presence::optional_default, &read_member<&LoginRequest::prompt, read_string>},
      {"screenHint", Presence::optional_default, &read_member<&LoginRequest::screen_hint, read_string>},
      {"connection", Presence::optional_default, &read_member<&LoginRequest::connection, read_string>},
      {"loginHint", Presence::optional_default, &read_member<&LoginRequest::login_hint, read_string>},
      {"uiLocales", Presence::optional_default, &read_member<&LoginRequest::ui_locales, read_string>},
  }};
  return tavio::json::read_record_fields(value, kShape, kFields);
}

std::expected<LogoutRequest, std::string> decode_logout_request(const json& value) {
  using tavio::json::read_string;
  // read_record_fields refuses a null record, so null has to be answered before it runs.
  if (value.is_null()) return LogoutRequest{};
  static constexpr RecordShape kShape{"LogoutRequest", "struct LogoutRequest with 4 elements"};
  static constexpr std::array<FieldSpec<LogoutRequest>, 4> kFields{{
      {"mode", Presence::optional_default, &read_member<&LogoutRequest::mode, read_mode>},
      {"reason", Presence::optional_default, &read_member<&LogoutRequest::reason, read_reason>},
      {"clearBrowserSession", Presence::optional_default,
       &read_member<&LogoutRequest::clear_browser_session, read_optional_bool>},
      {"returnTo", Presence::optional_default, &read_member<&LogoutRequest::return_to, read_string>},
  }};
  return tavio::json::read_record_fields(value, kShape, kFields);
}

// Has no shortcut for null, unlike decode_logout_request: a null argument is refused, while an
// empty object or a null "forceRefresh" leaves the member unset.
std::expected<AccessTokenRequest, std::string> decode_access_token_request(const json& value) {
  static constexpr RecordShape kShape{"AccessTokenRequest", "struct AccessTokenRequest with 1 element"};
  static constexpr std::array<FieldSpec<AccessTokenRequest>, 1> kFields{{
      {"forceRefresh", Presence::optional_default,
       &read_member<&AccessTokenRequest::force_refresh, read_optional_bool>},
  }};
  return tavio::json::read_record_fields(value, kShape, kFields);
}

// The argument is the bare boolean, not a record, and there is no default to fall back on, so null
// is refused just like a string.
std::expected<bool, std::string> decode_enabled(const json& value) {
  bool enabled = false;
  if (auto error = tavio::json::read_bool(value, enabled)) return std::unexpected(std::move(*error));
  return enabled;
}

// Members are filled by position in the order the struct declares them. Two are bool and two are
// optional text, so swapping a pair would still compile. A signed-out answer can still report a
// refresh token.
AuthSessionResponse AuthSessionResponse::signed_out(bool has_refresh_token) {
  return {false, std::nullopt, has_refresh_token, std::nullopt};
}

// The expiry is turned into text here, so to_json only copies it: 07:00 plus 250 ms becomes
// "07:00:00.25Z" after the date.
AuthSessionResponse AuthSessionResponse::from_session(const AuthSession& session, bool has_refresh_token) {
  return {true, format_expires_at(session.expires_at), has_refresh_token, session.access_token};
}

// Scope and token type stay optional here and come out as null when the session has none.
AccessTokenResponse AccessTokenResponse::from_session(const AuthSession& session) {
  return {session.access_token, format_expires_at(session.expires_at), session.scope, session.token_type};
}

ordered_json to_json(const LoginResponse& response) {
  ordered_json out;
  out["status"] = "launched";
  out["attemptId"] = response.attempt_id;
  out["authUrl"] = response.auth_url;
  out["browser"] = serialized_name(response.browser);
  return out;
}

// An absent URL is written as null and not left out, so the result has the same two keys either
// way.
ordered_json to_json(const LogoutResponse& response) {
  ordered_json out;
  out["status"] = "logged_out";
  out["browserLogoutUrl"] = nullable(response.browser_logout_url);
  return out;
}

ordered_json to_json(const AuthSessionResponse& response) {
  ordered_json out;
  out["isAuthenticated"] = response.is_authenticated;
  out["expiresAt"] = nullable(response.expires_at);
  out["hasRefreshToken"] = response.has_refresh_token;
  out["accessToken"] = nullable(response.access_token);
  return out;
}

ordered_json to_json(const AccessTokenResponse& response) {
  ordered_json out;
  out["accessToken"] = response.access_token;
  out["expiresAt"] = response.expires_at;
  out["scope"] = nullable(response.scope);
  out["tokenType"] = nullable(response.token_type);
  return out;
}

// A missing session or attempt is written as null in place of its nested object, so the top-level
// keys do not depend on what is present. The expiry is already text here and is not formatted
// again.
ordered_json to_json(const AuthDebugInfo& info) {
  ordered_json out;
  if (info.session) {
    const auto& s = *info.session;
    ordered_json session;
    session["expiresAt"] = s.expires_at;
    session["isValid"] = s.is_valid;
    session["scope"] = nullable(s.scope);
    session["tokenType"] = nullable(s.token_type);
    session["hasIdToken"] = s.has_id_token;
    out["session"] = std::move(session);
  } else {
    out["session"] = nullptr;
  }
  if (info.pending_attempt) {
    const auto& a = *info.pending_attempt;
    ordered_json attempt;
    attempt["attemptId"] = a.attempt_id;
    attempt["state"] = a.state;
    attempt["hasNonce"] = a.has_nonce;
    attempt["authUrl"] = a.auth_url;
    attempt["createdAtElapsedSecs"] = a.created_at_elapsed_secs;
    attempt["isExpired"] = a.is_expired;
    out["pendingAttempt"] = std::move(attempt);
  } else {
    out["pendingAttempt"] = nullptr;
  }
  out["hasRefreshToken"] = info.has_refresh_token;
  out["consumedAttemptsCount"] = info.consumed_attempts_count;
  out["keychainEnabled"] = info.keychain_enabled;
  return out;
}

}  // namespace tavio::auth0
