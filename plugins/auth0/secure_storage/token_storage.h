#pragma once
// Where the refresh token outlives the process: one credential-store entry per configured
// client identifier, never a file. Only writing reports failure; a failed read answers "none"
// and a failed delete counts as done, each with a warning, so callers simply sign in again.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/auth0/auth0_config.h"
#include "plugins/auth0/error/auth0_error.h"

namespace tavio::platform::credentials {
class CredentialStore;
}

namespace tavio::auth0 {

inline constexpr std::string_view kRefreshTokenAccount = "refresh_token";

class TokenStorage {
 public:
  virtual ~TokenStorage() = default;
  // The implementation's name, for diagnostics.
  virtual std::string name() const = 0;
  virtual std::expected<void, Auth0Error> store_refresh_token(std::string_view token, const Auth0Config& config) = 0;
  virtual std::expected<std::optional<std::string>, Auth0Error> load_refresh_token(const Auth0Config& config) = 0;
  virtual std::expected<void, Auth0Error> clear_refresh_token(const Auth0Config& config) = 0;
  virtual bool is_enabled() const = 0;
};

// "tavio.desktop.auth0." followed by the client identifier, unchanged.
std::string keychain_service_name(const Auth0Config& config);

class KeychainTokenStorage final : public TokenStorage {
 public:
  explicit KeychainTokenStorage(std::shared_ptr<platform::credentials::CredentialStore> store);

  std::string name() const override { return "KeychainTokenStorage"; }
  std::expected<void, Auth0Error> store_refresh_token(std::string_view token, const Auth0Config& config) override;
  std::expected<std::optional<std::string>, Auth0Error> load_refresh_token(const Auth0Config& config) override;
  std::expected<void, Auth0Error> clear_refresh_token(const Auth0Config& config) override;
  bool is_enabled() const override { return true; }

 private:
  std::shared_ptr<platform::credentials::CredentialStore> store_;
};

}  // namespace tavio::auth0
