/*
 * Checks what callers hand in before a backend sees it: an entry is built only around a non-null
 * store and two usable names, and a secret is measured before it is written. Reads and deletions
 * go straight to the shared store, whose errors come back unchanged. The backend itself is picked
 * from the environment by the factory at the end.
 */
#include "platform/credentials/credential_store.h"

#include <fmt/format.h>

#include <cstdlib>

#include "base/quoted_text.h"
#include "base/utf8.h"
#include "platform/credentials/linux/secret_service_store.h"
#include "platform/credentials/sim/memory_credential_store.h"

namespace tavio::platform::credentials {

namespace {

constexpr std::size_t kMaxNameBytes = 256;

bool usable_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  // Taken as unsigned so that UTF-8 bytes from 0x80 up pass; as negative signed values they would
  // count as below 0x20. An embedded NUL is refused here too.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string_view kind_name(CredentialErrorKind kind) {
  switch (kind) {
    case CredentialErrorKind::no_entry:
      return "NoEntry";
    case CredentialErrorKind::bad_entry:
      return "BadEntry";
    case CredentialErrorKind::access_denied:
      return "AccessDenied";
    case CredentialErrorKind::unavailable:
      return "Unavailable";
    case CredentialErrorKind::platform:
      return "PlatformFailure";
    case CredentialErrorKind::too_long:
      return "TooLong";
  }
  return "PlatformFailure";
}

// Code points above U+FFFF take two UTF-16 units; bytes that are not UTF-8 count one each.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // For "x€😀" the count is 1 + 1 + 2 = 4 units, out of 8 bytes.
    const auto seq = utf8::sequence_at(text, pos);
    units += seq.valid && seq.code_point > 0xFFFF ? 2 : 1;
    pos += seq.length;
  }
  return units;
}

}  // namespace

std::string CredentialError::debug_format() const {
  std::string out(kind_name(kind));
  if (message.empty()) return out;
  out += "(" + quoted_text(message) + ")";
  return out;
}

std::expected<CredentialEntry, CredentialError> CredentialEntry::make(
    std::shared_ptr<CredentialStore> store, std::string service, std::string account) {
  // Checked before the names, so a null store with a bad name reports unavailable, not bad_entry.
  if (!store)
    return std::unexpected(
        CredentialError{CredentialErrorKind::unavailable, "no credential store"});
  if (!usable_name(service)) {
    return std::unexpected(
        CredentialError{CredentialErrorKind::bad_entry, "unusable service name"});
  }
  if (!usable_name(account)) {
    return std::unexpected(
        CredentialError{CredentialErrorKind::bad_entry, "unusable account name"});
  }
  return CredentialEntry(std::move(store), std::move(service), std::move(account));
}

std::expected<std::string, CredentialError> CredentialEntry::get_secret() const {
  return store_->read(service_, account_);
}

std::expected<void, CredentialError> CredentialEntry::set_secret(std::string_view secret) const {
  if (utf16_units(secret) > kMaxSecretUtf16Units) {
    // The figure in the message is the limit in UTF-16 bytes, 1280 * 2 = 2560. The test compares
    // the whole text, so a rewording here breaks it.
    return std::unexpected(CredentialError{
        CredentialErrorKind::too_long,
        fmt::format("Attribute 'password' is longer than platform limit of {} chars",
                    kMaxSecretUtf16Units * 2)});
  }
  return store_->write(service_, account_, secret);
}

std::expected<void, CredentialError> CredentialEntry::delete_credential() const {
  return store_->remove(service_, account_);
}

std::shared_ptr<CredentialStore> make_credential_store() {
  const char* kind = std::getenv("TAVIO_PLATFORM");
  if (kind && std::string_view(kind) == "sim") {
    const char* state = std::getenv("TAVIO_SIM_KEYRING");
    // An empty TAVIO_SIM_KEYRING counts as unset: the store is then built without a state path.
    return state && *state ? std::make_shared<sim::MemoryCredentialStore>(state)
                           : std::make_shared<sim::MemoryCredentialStore>();
  }
  return std::make_shared<linux_backend::SecretServiceStore>();
}

}  // namespace tavio::platform::credentials
