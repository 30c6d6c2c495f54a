#pragma once
// The credential store on the freedesktop Secret Service (GNOME Keyring, KeePassXC, ...)
// through libsecret, on the session bus. Each entry is one item of the default collection
// with the attributes "service" and "account".
//
// No call ever prompts: an entry in a locked collection is access_denied, never taken for a
// missing one. The connection to the service is the store's own; after a failure that may mean
// the service went away (a keyring daemon replaced) it is opened again, at once for that call
// and at the next one.

#include <memory>
#include <mutex>

#include "platform/credentials/credential_store.h"

namespace tavio::platform::credentials::linux_backend {

class SecretServiceStore final : public CredentialStore {
 public:
  SecretServiceStore();
  ~SecretServiceStore() override;

  std::expected<std::string, CredentialError> read(std::string_view service,
                                                   std::string_view account) override;
  std::expected<void, CredentialError> write(std::string_view service, std::string_view account,
                                             std::string_view secret) override;
  std::expected<void, CredentialError> remove(std::string_view service,
                                              std::string_view account) override;

  struct Connection;

 private:
  template <typename T, typename Op>
  std::expected<T, CredentialError> with_connection(Op op);

  std::mutex mutex_;  // guards connection_ and keeps one call on it at a time
  std::shared_ptr<Connection> connection_;
};

}  // namespace tavio::platform::credentials::linux_backend
