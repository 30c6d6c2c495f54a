#pragma once
// The program's built-in configuration: the sign-in section and the crash-report endpoint.
// Taken and validated once at start-up; a configuration that fails validation stops the
// program before anything else starts.
//
// Tests point the endpoints at local doubles through the environment (never the product's
// hosts): TAVIO_CRASH_DSN replaces the crash-report endpoint, TAVIO_AUTH0_DOMAIN and
// TAVIO_AUTH0_CLIENT_ID the identity service's tenant and client. A variable that is set
// replaces the built-in value even when empty, so an empty one fails validation.

#include <expected>
#include <string>
#include <vector>

#include "plugins/auth0/auth0_config.h"

namespace tavio::app {

using auth0::Auth0Config;

struct ConfigError {
  // The only variant: the rendered validation errors.
  std::string validation_failed;

  // `ValidationFailed("...")`, the text quoted with the usual escapes.
  std::string debug_form() const;
};

struct AppConfig {
  Auth0Config auth0;
  std::string sentry_dsn;

  static std::expected<AppConfig, ConfigError> load();
  // The built-in values, before any override.
  static AppConfig builtin();

  // Empty when valid; the sign-in section's errors nest under "auth0".
  std::vector<auth0::FieldErrors> validate() const;
};

// One line per failing rule: the field's path and its message, e.g.
// "auth0.redirect_uri: redirect_uri must be a valid url".
std::string render_validation_errors(const std::vector<auth0::FieldErrors>& errors);

// Builds the configuration from `base` with the environment's overrides applied, then
// validates it.
std::expected<AppConfig, ConfigError> load_config_from(AppConfig base);

}  // namespace tavio::app
