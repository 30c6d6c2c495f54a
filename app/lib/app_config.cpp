#include "app/lib/app_config.h"

#include <cstdlib>

#include "base/quoted_text.h"

namespace tavio::app {
namespace {

void override_from_env(std::string& field, const char* name) {
  if (const char* value = std::getenv(name)) field = value;
}

}  // namespace

std::string ConfigError::debug_form() const {
  return "ValidationFailed(" + quoted_text(validation_failed) + ")";
}

AppConfig AppConfig::builtin() {
  AppConfig config;
  config.auth0.domain = "login.velmar.example";
  config.auth0.client_id = "Tv7qK2mXz9LpR4sW8nB3cY6dF1gH5jQe";
  config.auth0.audience = "https://apiv2.velmar.example/api";
  config.auth0.redirect_uri = "https://web.velmar-app.example/auth/post-sign-in";
  config.auth0.default_scope = "openid profile email offline_access";
  config.auth0.debug_enabled = false;
  config.sentry_dsn =
      "https://5f0c3a9e8b7d41e2a6c4b3d2e1f0a9b8@o120458.ingest.crash.velmar.example/4507133";
  return config;
}

std::vector<auth0::FieldErrors> AppConfig::validate() const {
  std::vector<auth0::FieldErrors> out;
  for (auto& group : auth0.validate()) {
    group.field = "auth0." + group.field;
    out.push_back(std::move(group));
  }
  if (sentry_dsn.empty()) {
    out.push_back({"sentry_dsn", {{"length", "sentry_dsn must not be empty", 1, sentry_dsn}}});
  }
  return out;
}

std::string render_validation_errors(const std::vector<auth0::FieldErrors>& errors) {
  std::string out;
  for (const auto& field : errors) {
    for (const auto& error : field.errors) {
      if (!out.empty()) out += '\n';
      out += field.field + ": " + error.text();
    }
  }
  return out;
}

std::expected<AppConfig, ConfigError> load_config_from(AppConfig config) {
  override_from_env(config.sentry_dsn, "TAVIO_CRASH_DSN");
  override_from_env(config.auth0.domain, "TAVIO_AUTH0_DOMAIN");
  override_from_env(config.auth0.client_id, "TAVIO_AUTH0_CLIENT_ID");
  auto errors = config.validate();
  if (!errors.empty()) return std::unexpected(ConfigError{render_validation_errors(errors)});
  return config;
}

std::expected<AppConfig, ConfigError> AppConfig::load() { return load_config_from(builtin()); }

}  // namespace tavio::app
