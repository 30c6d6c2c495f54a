#pragma once
// The credential store on the freedesktop Secret Service (GNOME Keyring, KeePassXC, ...)
// through libsecret, on the session bus. Each entry is one item of the default collection
// with the attributes "service" and "account".

#include "platform/credentials/credential_store.h"

namespace tavio::platform::credentials::linux_backend {

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::string, CredentialError> read(std::string_view service, std::string_view account) override;
  std::expected<void, CredentialError> write(std::string_view service, std::string_view account,
                                             std::string_view secret) override;
  std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) override;
};

}  // namespace tavio::platform::credentials::linux_backend
