#pragma once
// The one error of the sign-in plugin. Each value shows three faces: a message for people and
// logs, an "AUTH_" code for command failures, and a lower-case kind (with an optional detail)
// for the "auth:error" event and telemetry.

#include <optional>
#include <string>
#include <string_view>

namespace tavio::auth0 {

class Auth0Error {
 public:
  // Declaration order is part of the vocabulary: tables below are indexed by it.
  enum class Variant {
    NotImplemented,        // payload: what is not available
    MissingConfig,         // payload: configuration key
    AuthorizeUrl,          // payload: the URL parser's message
    BrowserLaunch,         // payload: the launcher's failure
    AttemptPending,
    NotAuthenticated,
    RefreshUnavailable,
    Keychain,              // payload: the secure storage's failure
    TokenRequest,          // payload: status, ": " and the body
    Http,                  // payload: the HTTP client's error text
    InvalidCallback,       // payload: the URL parser's message
    MissingCallbackParam,  // payload: the parameter's name
    NoPendingAttempt,
    AttemptExpired,
    StateMismatch,
    Provider,              // payload: the service's error code, ":" and its description
    CallbackReplay,
    ConfigValidation,      // payload: the validation report
  };

  explicit Auth0Error(Variant variant, std::string payload = {})
      : variant_(variant), payload_(std::move(payload)) {}

  Variant variant() const { return variant_; }
  const std::string& payload() const { return payload_; }

  // The display text, payload inserted unchanged.
  std::string message() const;
  // "AUTH_..." code.
  std::string code() const;

  friend bool operator==(const Auth0Error&, const Auth0Error&) = default;

 private:
  Variant variant_;
  std::string payload_;
};

// The classification the callback's "auth:error" event and the telemetry record carry.
struct AuthErrorKind {
  std::string_view kind;
  std::optional<std::string> detail;
};

AuthErrorKind auth_error_kind(const Auth0Error& error);

}  // namespace tavio::auth0
