#pragma once
// Reading the browser's redirect back into the application: which URLs count as a sign-in
// callback and what they carry. Nothing here looks at the store.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/auth0/error/auth0_error.h"

namespace tavio::auth0 {

struct CallbackParams {
  std::string code;
  std::string state;
};

struct CallbackParseError {
  Auth0Error error;
  std::optional<std::string> state;  // the URL's state, when it had one
  std::string_view reason;           // telemetry reason, e.g. "invalid_path"
};

// Schemes "taviovelmar" and "taviovelmarstaging"; host "auth" (any case) with path
// "/callback", or any other host (or none) with "/auth/callback". The provider's "error" is
// reported before a missing code or state; of repeated names the last counts.
std::expected<CallbackParams, CallbackParseError> parse_callback_url(std::string_view url);

}  // namespace tavio::auth0
