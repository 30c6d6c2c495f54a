/*
 * Adapts the device plugin's keychain to the read, write and remove calls of
 * storage::KeptKeySecrets and installs that adapter in the sync state. Each call opens the entry
 * for its key id through entry_of, acts on it and turns a credential error into a string. The
 * adapter holds just an app handle, so it can be built before the plugin's services are
 * registered.
 */
#include "app/quorvelle/bulk_start/credential_store_kept_keys.h"

#include "app/quorvelle/storage/sync_state.h"
#include "plugins/quorvelle/commands/plugin_services.h"

namespace tavio::app::quorvelle {
namespace {

using platform::credentials::CredentialEntry;
using platform::credentials::CredentialErrorKind;

class CredentialStoreKeptKeys final : public storage::KeptKeySecrets {
 public:
  explicit CredentialStoreKeptKeys(shell::AppHandle app) : app_(std::move(app)) {}

  std::expected<std::optional<std::string>, std::string> read(std::string_view id) override {
    auto entry = entry_of(id);
    if (!entry) return std::unexpected(entry.error());
    auto secret = entry->get_secret();
    if (secret) return std::optional<std::string>(std::move(*secret));
    // A missing entry is a successful read with an empty optional, so callers can tell "no key
    // kept" from a store that failed.
    if (secret.error().kind == CredentialErrorKind::no_entry) return std::optional<std::string>();
    return std::unexpected(secret.error().debug_format());
  }

  std::expected<void, std::string> write(std::string_view id, std::string_view secret) override {
    auto entry = entry_of(id);
    if (!entry) return std::unexpected(entry.error());
    if (auto set = entry->set_secret(secret); !set)
      return std::unexpected(set.error().debug_format());
    return {};
  }

  std::expected<void, std::string> remove(std::string_view id) override {
    auto entry = entry_of(id);
    if (!entry) return std::unexpected(entry.error());
    auto removed = entry->delete_credential();
    // An id without an entry counts as removed, so remove can be repeated for the same id.
    if (!removed && removed.error().kind != CredentialErrorKind::no_entry)
      return std::unexpected(removed.error().debug_format());
    return {};
  }

 private:
  std::expected<CredentialEntry, std::string> entry_of(std::string_view id) const {
    auto services = app_.try_state<tavio::quorvelle::QuorvelleServices>();
    if (!services || !services->keychain)
      return std::unexpected("the device keychain is not set up");
    // Read, write and remove share this mapping from id to account; a change to it would leave
    // entries stored earlier out of reach.
    auto entry = services->keychain->keychain_entry(storage::kept_key_account(id));
    if (!entry) return std::unexpected(entry.error().display());
    return std::move(*entry);
  }

  shell::AppHandle app_;
};

}  // namespace

std::shared_ptr<storage::KeptKeySecrets> credential_store_kept_keys(shell::AppHandle app) {
  return std::make_shared<CredentialStoreKeptKeys>(std::move(app));
}

void set_up_kept_keys(const shell::AppHandle& app) {
  // Without a registered sync state this does nothing and reports nothing, so the state must be
  // registered first.
  if (auto state = app.try_state<QuorvelleSyncState>()) {
    state->key_secrets = credential_store_kept_keys(app);
  }
}

}  // namespace tavio::app::quorvelle
