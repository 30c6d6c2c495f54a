#include "plugins/quorvelle/crypto/keychain.h"

#include "base/log.h"

namespace tavio::quorvelle {

namespace {

using platform::credentials::CredentialErrorKind;
constexpr std::string_view kKeychainTarget = "quorvelle::crypto::keychain";

QuorvelleError access_denied(const platform::credentials::CredentialError& error) {
  if (error.kind == CredentialErrorKind::access_denied) {
    return QuorvelleError::internal(std::string(kKeychainLocked));
  }
  return QuorvelleError::internal("KEYCHAIN_ACCESS_DENIED");
}

}  // namespace

std::expected<platform::credentials::CredentialEntry, QuorvelleError> DeviceKeychain::keychain_entry(
    std::string_view account) const {
  auto entry = platform::credentials::CredentialEntry::make(store_, std::string(kKeychainService), std::string(account));
  if (!entry) return std::unexpected(QuorvelleError::internal("KEYCHAIN_ENTRY_FAILED"));
  return std::move(*entry);
}

DeviceKeychain::Done DeviceKeychain::store(std::string_view account, std::string_view value,
                                           std::string_view failure_line) const {
  auto entry = keychain_entry(account);
  if (!entry) return std::unexpected(entry.error());
  auto written = entry->set_secret(value);
  if (!written) {
    TAVIO_ERROR(kKeychainTarget, "{}{}", failure_line, written.error().debug_format());
    return std::unexpected(access_denied(written.error()));
  }
  return {};
}

DeviceKeychain::Loaded DeviceKeychain::load(std::string_view account, std::string_view failure_line) const {
  auto entry = keychain_entry(account);
  if (!entry) return std::unexpected(entry.error());
  auto secret = entry->get_secret();
  if (secret) return std::optional<std::string>(std::move(*secret));
  if (secret.error().kind == CredentialErrorKind::no_entry) return std::optional<std::string>();
  TAVIO_ERROR(kKeychainTarget, "{}{}", failure_line, secret.error().debug_format());
  return std::unexpected(access_denied(secret.error()));
}

DeviceKeychain::Done DeviceKeychain::remove(std::string_view account) const {
  auto entry = keychain_entry(account);
  if (!entry) return std::unexpected(entry.error());
  auto removed = entry->delete_credential();
  if (removed || removed.error().kind == CredentialErrorKind::no_entry) return {};
  return std::unexpected(QuorvelleError::internal("KEYCHAIN_DELETE_FAILED"));
}

DeviceKeychain::Done DeviceKeychain::store_binding_code(std::string_view code) const {
  return store(kBindingCodeAccount, code, "[Keychain] Failed to set binding code: ");
}

DeviceKeychain::Loaded DeviceKeychain::load_binding_code() const {
  return load(kBindingCodeAccount, "[Keychain] Failed to get binding code: ");
}

DeviceKeychain::Done DeviceKeychain::delete_binding_code() const { return remove(kBindingCodeAccount); }

DeviceKeychain::Done DeviceKeychain::store_last_device(std::string_view peripheral_uuid,
                                                       std::string_view device_name) const {
  if (auto stored = store(kLastPeripheralUuidAccount, peripheral_uuid, "[Keychain] Failed to set last peripheral UUID: ");
      !stored) {
    return stored;
  }
  DeviceKeychain::Done name_stored;
  auto entry = keychain_entry(kLastDeviceNameAccount);
  if (!entry) {
    name_stored = std::unexpected(entry.error());
  } else if (auto written = entry->set_secret(device_name); !written) {
    name_stored = std::unexpected(access_denied(written.error()));
  }
  if (!name_stored) {
    TAVIO_ERROR(kKeychainTarget,
                "[Keychain] Failed to set last device name \u2014 rolling back UUID");
    (void)delete_last_peripheral_uuid();
  }
  return name_stored;
}

DeviceKeychain::Loaded DeviceKeychain::load_last_peripheral_uuid() const {
  return load(kLastPeripheralUuidAccount, "[Keychain] Failed to get last peripheral UUID: ");
}

DeviceKeychain::Loaded DeviceKeychain::load_last_device_name() const {
  return load(kLastDeviceNameAccount, "[Keychain] Failed to get last device name: ");
}

DeviceKeychain::Done DeviceKeychain::delete_last_peripheral_uuid() const { return remove(kLastPeripheralUuidAccount); }

DeviceKeychain::Done DeviceKeychain::clear_last_device() const {
  if (auto removed = delete_last_peripheral_uuid(); !removed) {
    TAVIO_WARN(kKeychainTarget, "[keychain] Failed to delete last_peripheral_uuid: {}",
               removed.error().debug_format());
  }
  return remove(kLastDeviceNameAccount);
}

}  // namespace tavio::quorvelle
