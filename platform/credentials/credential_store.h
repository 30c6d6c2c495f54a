#pragma once
// The operating system's store of small secrets: generic entries addressed by a service and an
// account, each holding one secret text. A missing entry is a failure of its own kind so that
// callers can tell "never stored" from "the store refused".

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tavio::platform::credentials {

enum class CredentialErrorKind {
  no_entry,       // nothing stored under the entry
  bad_entry,      // the service or account cannot name an entry
  access_denied,  // the store is locked or refused the call
  unavailable,    // no store to talk to (no session bus, no provider)
  too_long,       // the secret exceeds kMaxSecretUtf16Units
  platform,       // any other failure of the store
};

struct CredentialError {
  CredentialErrorKind kind = CredentialErrorKind::platform;
  std::string message;  // the store's own words; never contains the secret
  // "NoEntry", "BadEntry(\"...\")", ...: the form for log lines.
  std::string debug_format() const;
};

// The credential manager the entries were first kept in holds at most 2560 bytes of UTF-16
// per secret; keeping its limit means a secret stored here could be stored there too.
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

// One backend of the store. Secrets pass through as given: no trimming, no case change.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::expected<std::string, CredentialError> read(std::string_view service,
                                                           std::string_view account) = 0;
  virtual std::expected<void, CredentialError> write(std::string_view service,
                                                     std::string_view account,
                                                     std::string_view secret) = 0;
  // Deleting an entry that does not exist fails with no_entry.
  virtual std::expected<void, CredentialError> remove(std::string_view service,
                                                      std::string_view account) = 0;
};

// A handle on one (service, account) entry of a store.
class CredentialEntry {
 public:
  // Refuses an empty service or account, or one with control characters or longer than
  // 256 bytes, with bad_entry.
  static std::expected<CredentialEntry, CredentialError> make(
      std::shared_ptr<CredentialStore> store, std::string service, std::string account);

  std::expected<std::string, CredentialError> get_secret() const;
  // Refuses a secret longer than kMaxSecretUtf16Units with too_long, before the store is asked.
  std::expected<void, CredentialError> set_secret(std::string_view secret) const;
  std::expected<void, CredentialError> delete_credential() const;

  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

 private:
  CredentialEntry(std::shared_ptr<CredentialStore> store, std::string service, std::string account)
      : store_(std::move(store)), service_(std::move(service)), account_(std::move(account)) {}
  std::shared_ptr<CredentialStore> store_;
  std::string service_;
  std::string account_;
};

// The platform's store, chosen once at start-up: the Secret Service (libsecret) or, with
// TAVIO_PLATFORM=sim, an in-memory store (locked or out of reach as the file TAVIO_SIM_KEYRING
// names says, when it names one).
std::shared_ptr<CredentialStore> make_credential_store();

}  // namespace tavio::platform::credentials
