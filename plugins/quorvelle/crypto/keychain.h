#pragma once
// The recorder's entries in the credential store: its binding code (also the recording key)
// and the last connected peripheral with its name. Values never reach the log.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials/credential_store.h"
#include "plugins/quorvelle/error/quorvelle_error.h"

namespace tavio::quorvelle {

inline constexpr std::string_view kKeychainService = "tavio-velmar-quorvelle";
inline constexpr std::string_view kBindingCodeAccount = "binding_code";
inline constexpr std::string_view kLastPeripheralUuidAccount = "last_peripheral_uuid";
inline constexpr std::string_view kLastDeviceNameAccount = "last_device_name";

// The text of an Internal error for a store that refused a read or a write because its keyring is
// locked: what the user can do about it. Other refusals keep "KEYCHAIN_ACCESS_DENIED".
inline constexpr std::string_view kKeychainLocked =
    "the credential store is locked: unlock the keyring, then retry";

class DeviceKeychain {
 public:
  explicit DeviceKeychain(std::shared_ptr<platform::credentials::CredentialStore> store) : store_(std::move(store)) {}

  using Done = std::expected<void, QuorvelleError>;
  using Loaded = std::expected<std::optional<std::string>, QuorvelleError>;

  // Internal "KEYCHAIN_ENTRY_FAILED" when no entry handle can be made.
  std::expected<platform::credentials::CredentialEntry, QuorvelleError> keychain_entry(std::string_view account) const;

  Done store_binding_code(std::string_view code) const;
  Loaded load_binding_code() const;
  Done delete_binding_code() const;

  // Stores both or neither: a failed name write takes the identifier back out.
  Done store_last_device(std::string_view peripheral_uuid, std::string_view device_name) const;
  Loaded load_last_peripheral_uuid() const;
  Loaded load_last_device_name() const;
  Done delete_last_peripheral_uuid() const;
  Done clear_last_device() const;

 private:
  Done store(std::string_view account, std::string_view value, std::string_view failure_line) const;
  Loaded load(std::string_view account, std::string_view failure_line) const;
  Done remove(std::string_view account) const;

  std::shared_ptr<platform::credentials::CredentialStore> store_;
};

}  // namespace tavio::quorvelle
