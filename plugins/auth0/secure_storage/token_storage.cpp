/*
 * Keeps one refresh token per client identifier in a credential store and turns the store's
 * failures into sign-in errors or log lines. Storing, loading and clearing build the same service
 * and account pair, so they meet on one entry. The token is not cached here: a load asks the
 * credential store again.
 */
#include "plugins/auth0/secure_storage/token_storage.h"

#include "base/log.h"
#include "base/utf8.h"
#include "platform/credentials/credential_store.h"

namespace tavio::auth0 {

namespace {

using platform::credentials::CredentialEntry;
using platform::credentials::CredentialError;
using platform::credentials::CredentialErrorKind;

constexpr const char* kTokenStorageTarget = "auth0::secure_storage";

// The texts the sign-in vocabulary gives each kind of store failure.
std::string failure_text(const CredentialError& error) {
  switch (error.kind) {
    case CredentialErrorKind::no_entry:
      return "No matching entry found in secure storage";
    case CredentialErrorKind::access_denied:
    case CredentialErrorKind::unavailable:
      return "Couldn't access platform secure storage: " + error.message;
    case CredentialErrorKind::too_long:
      return error.message;
    case CredentialErrorKind::bad_entry:
    case CredentialErrorKind::platform:
      break;
  }
  return "Platform secure storage failure: " + error.message;
}

}  // namespace

// This is half of the key that finds saved tokens, so a changed prefix would leave earlier entries
// unreachable. Client "abc" gives "tavio.desktop.auth0.abc".
std::string keychain_service_name(const Auth0Config& config) { return "tavio.desktop.auth0." + config.client_id; }

KeychainTokenStorage::KeychainTokenStorage(std::shared_ptr<platform::credentials::CredentialStore> store)
    : store_(std::move(store)) {}

std::expected<void, Auth0Error> KeychainTokenStorage::store_refresh_token(std::string_view token,
                                                                          const Auth0Config& config) {
  auto entry = CredentialEntry::make(store_, keychain_service_name(config), std::string(kRefreshTokenAccount));
  if (!entry) return std::unexpected(Auth0Error(Auth0Error::Variant::Keychain, failure_text(entry.error())));
  auto written = entry->set_secret(token);
  if (!written) return std::unexpected(Auth0Error(Auth0Error::Variant::Keychain, failure_text(written.error())));
  return {};
}

std::expected<std::optional<std::string>, Auth0Error> KeychainTokenStorage::load_refresh_token(
    const Auth0Config& config) {
  auto entry = CredentialEntry::make(store_, keychain_service_name(config), std::string(kRefreshTokenAccount));
  // A failure to make the entry is folded into the read's result type, so one branch below handles
  // both.
  auto secret = entry ? entry->get_secret() : std::unexpected(entry.error());
  if (!secret) {
    // A missing entry is normal before the first sign-in and after a clear, so it is not logged.
    if (secret.error().kind != CredentialErrorKind::no_entry) {
      TAVIO_WARN(kTokenStorageTarget, "Failed to read refresh token from keychain: {}", failure_text(secret.error()));
    }
    return std::optional<std::string>();
  }
  // The secret comes back as bytes; invalid UTF-8 is treated as no token, so callers only receive
  // text.
  if (!utf8::is_valid(*secret)) {
    TAVIO_WARN(kTokenStorageTarget, "Failed to read refresh token from keychain: {}", "Password cannot be UTF-8 encoded");
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(*secret));
}

std::expected<void, Auth0Error> KeychainTokenStorage::clear_refresh_token(const Auth0Config& config) {
  auto entry = CredentialEntry::make(store_, keychain_service_name(config), std::string(kRefreshTokenAccount));
  auto removed = entry ? entry->delete_credential() : std::unexpected(entry.error());
  if (!removed && removed.error().kind != CredentialErrorKind::no_entry) {
    TAVIO_WARN(kTokenStorageTarget, "Failed to clear refresh token from keychain: {}", failure_text(removed.error()));
  }
  return {};
}

}  // namespace tavio::auth0
