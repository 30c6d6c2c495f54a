#include "platform/credentials/credential_store.h"

#include <cstdlib>

#include "base/quoted_text.h"

#include "platform/credentials/linux/secret_service_store.h"
#include "platform/credentials/sim/memory_credential_store.h"

namespace tavio::platform::credentials {

namespace {

constexpr std::size_t kMaxNameBytes = 256;

bool usable_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string_view kind_name(CredentialErrorKind kind) {
  switch (kind) {
    case CredentialErrorKind::no_entry: return "NoEntry";
    case CredentialErrorKind::bad_entry: return "BadEntry";
    case CredentialErrorKind::access_denied: return "AccessDenied";
    case CredentialErrorKind::unavailable: return "Unavailable";
    case CredentialErrorKind::platform: return "PlatformFailure";
  }
  return "PlatformFailure";
}

}  // namespace

std::string CredentialError::debug_format() const {
  std::string out(kind_name(kind));
  if (message.empty()) return out;
  out += "(" + quoted_text(message) + ")";
  return out;
}

std::expected<CredentialEntry, CredentialError> CredentialEntry::make(std::shared_ptr<CredentialStore> store,
                                                                     std::string service, std::string account) {
  if (!store) return std::unexpected(CredentialError{CredentialErrorKind::unavailable, "no credential store"});
  if (!usable_name(service)) {
    return std::unexpected(CredentialError{CredentialErrorKind::bad_entry, "unusable service name"});
  }
  if (!usable_name(account)) {
    return std::unexpected(CredentialError{CredentialErrorKind::bad_entry, "unusable account name"});
  }
  return CredentialEntry(std::move(store), std::move(service), std::move(account));
}

std::expected<std::string, CredentialError> CredentialEntry::get_secret() const {
  return store_->read(service_, account_);
}

std::expected<void, CredentialError> CredentialEntry::set_secret(std::string_view secret) const {
  return store_->write(service_, account_, secret);
}

std::expected<void, CredentialError> CredentialEntry::delete_credential() const {
  return store_->remove(service_, account_);
}

std::shared_ptr<CredentialStore> make_credential_store() {
  const char* kind = std::getenv("TAVIO_PLATFORM");
  if (kind && std::string_view(kind) == "sim") return std::make_shared<sim::MemoryCredentialStore>();
  return std::make_shared<linux_backend::SecretServiceStore>();
}

}  // namespace tavio::platform::credentials
