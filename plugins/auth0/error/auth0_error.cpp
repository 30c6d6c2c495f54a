/*
 * Gives an Auth0Error its message text, its code and its kind. The fixed wording sits in one table
 * indexed by variant, where message(), code() and auth_error_kind() look up their parts. Provider
 * errors are the exception: their kind and detail come from the payload, which provider_kind()
 * takes apart.
 */
#include "plugins/auth0/error/auth0_error.h"

#include <array>
#include <cstddef>

#include "base/utf8.h"

namespace tavio::auth0 {

namespace {

using Variant = Auth0Error::Variant;

// has_payload decides whether message() shows the payload; where it is false, a payload would be
// left out of the text.
struct Row {
  std::string_view before;  // message text before the payload
  std::string_view after;   // and after it
  bool has_payload;
  std::string_view code;
  std::string_view kind;
};

// Rows are found by position, so they must stand in the order of the Auth0Error::Variant
// enumerators. A new variant needs its row at the matching place and a larger array size: with too
// few rows the rest would be filled with empty text, without a compile error.
constexpr std::array<Row, 18> kRows{{
    {"command `", "` is not implemented yet", true, "AUTH_NOT_IMPLEMENTED", "unknown_error"},
    {"missing configuration value for `", "`", true, "AUTH_CONFIG_ERROR", "unknown_error"},
    {"unable to construct authorize url: ", "", true, "AUTH_CONFIG_ERROR", "unknown_error"},
    {"browser launch failed: ", "", true, "AUTH_BROWSER_LAUNCH_FAILED", "browser_launch_failed"},
    {"a login attempt is already in progress", "", false, "AUTH_ATTEMPT_PENDING", "unknown_error"},
    {"not authenticated yet", "", false, "AUTH_NOT_AUTHENTICATED", "unknown_error"},
    {"refresh token unavailable", "", false, "AUTH_REFRESH_UNAVAILABLE", "unknown_error"},
    {"keychain error: ", "", true, "AUTH_KEYCHAIN_ERROR", "secure_storage_unavailable"},
    {"token request failed: ", "", true, "AUTH_TOKEN_REQUEST_FAILED", "token_exchange_failed"},
    {"http error: ", "", true, "AUTH_NETWORK_ERROR", "network_error"},
    {"invalid callback url: ", "", true, "AUTH_CALLBACK_INVALID", "unknown_error"},
    {"missing callback parameter `", "`", true, "AUTH_CALLBACK_MISSING_PARAM", "unknown_error"},
    {"no pending login attempt", "", false, "AUTH_CALLBACK_NO_ATTEMPT", "no_login_attempt"},
    {"login attempt expired", "", false, "AUTH_ATTEMPT_EXPIRED", "attempt_expired"},
    {"callback state mismatch", "", false, "AUTH_STATE_MISMATCH", "state_mismatch"},
    {"auth0 returned error: ", "", true, "AUTH_PROVIDER_ERROR", "unknown_error"},
    {"callback replay detected", "", false, "AUTH_CALLBACK_REPLAY", "callback_replay"},
    {"configuration validation failed: ", "", true, "AUTH_CONFIG_VALIDATION", "configuration_invalid"},
}};

const Row& row(Variant variant) { return kRows[static_cast<std::size_t>(variant)]; }

constexpr std::array<std::string_view, 7> kProviderKinds{
    "login_required", "consent_required", "mfa_required", "invalid_grant",
    "invalid_client", "access_denied",    "rate_limited",
};

// Every listed kind is ASCII without "k", and the only non-ASCII character whose lower case is
// ASCII is the Kelvin sign (to "k"); so ASCII lower-casing decides the match exactly as the full
// Unicode mapping would.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Splits at the first colon only, so "Access_Denied: no: really" gives the kind "access_denied"
// and the detail "no: really".
AuthErrorKind provider_kind(std::string_view payload) {
  const auto colon = payload.find(':');
  // Without a colon, find() returns npos and substr() takes the whole payload as the head.
  const std::string_view head = payload.substr(0, colon);
  std::optional<std::string> detail;
  if (colon != std::string_view::npos) {
    const std::string_view tail = utf8::trim(payload.substr(colon + 1));
    // Blank text after the colon leaves the detail unset, as for "access_denied:" from a callback
    // without a description.
    if (!tail.empty()) detail = std::string(tail);
  }
  const std::string lowered = ascii_lower(head);
  for (std::string_view kind : kProviderKinds) {
    if (lowered == kind) return {kind, std::move(detail)};
  }
  // An unlisted kind still keeps its detail; the provider's own word for it then remains only in
  // the payload, and so in message().
  return {"unknown_error", std::move(detail)};
}

}  // namespace

// With the payload "no display", the browser launch row gives "browser launch failed: no display".
std::string Auth0Error::message() const {
  const Row& r = row(variant_);
  std::string out(r.before);
  if (r.has_payload) out += payload_;
  out += r.after;
  return out;
}

std::string Auth0Error::code() const { return std::string(row(variant_).code); }

AuthErrorKind auth_error_kind(const Auth0Error& error) {
  // Only the variants named here pass on a detail. An invalid callback URL, for one, has a payload
  // but falls to the default, so its text is seen in message() and not in the kind.
  switch (error.variant()) {
    case Variant::BrowserLaunch:
    case Variant::Keychain:
    case Variant::TokenRequest:
    case Variant::Http:
    case Variant::ConfigValidation:
      return {row(error.variant()).kind, error.payload()};
    case Variant::Provider:
      return provider_kind(error.payload());
    default:
      return {row(error.variant()).kind, std::nullopt};
  }
}

}  // namespace tavio::auth0
