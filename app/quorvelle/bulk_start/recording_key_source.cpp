/*
 * Gets a recording key in two steps: a reader closure fetches the stored binding code, then
 * recording_key_from passes the code, or its absence, to resolve_recording_key with the settings.
 * Keeping the steps apart lets the blocking read run elsewhere, while the choice itself makes no
 * store access. On a store failure just the error kind passes between them, and both the log line
 * and the returned message are picked from it.
 */
#include "app/quorvelle/bulk_start/recording_key_source.h"

#include "base/log.h"
#include "plugins/quorvelle/crypto/keychain.h"

namespace tavio::app::quorvelle {

namespace {

constexpr std::string_view kKeySourceTarget = "app::quorvelle::commands";

using platform::credentials::CredentialEntry;
using platform::credentials::CredentialErrorKind;

}  // namespace

BindingCodeReader store_binding_code_reader(
    std::shared_ptr<platform::credentials::CredentialStore> store) {
  // The closure shares ownership of the store, so it may outlive the caller, and it leaves its
  // captured pointer in place, so it can be called repeatedly.
  return [store = std::move(
              store)]() -> std::expected<std::optional<std::string>, CredentialErrorKind> {
    auto entry = CredentialEntry::make(store, std::string(tavio::quorvelle::kKeychainService),
                                       std::string(tavio::quorvelle::kBindingCodeAccount));
    if (!entry) return std::unexpected(entry.error().kind);
    auto secret = entry->get_secret();
    if (secret) return std::optional<std::string>(std::move(*secret));
    if (secret.error().kind == CredentialErrorKind::no_entry) return std::optional<std::string>();
    return std::unexpected(secret.error().kind);
  };
}

std::string_view credential_error_kind_name(CredentialErrorKind kind) {
  switch (kind) {
    case CredentialErrorKind::no_entry:
      return "no_entry";
    case CredentialErrorKind::bad_entry:
      return "bad_entry";
    case CredentialErrorKind::access_denied:
      return "access_denied";
    case CredentialErrorKind::unavailable:
      return "unavailable";
    case CredentialErrorKind::too_long:
      return "too_long";
    case CredentialErrorKind::platform:
      return "platform";
  }
  // Reached only by a value outside the cases above; with no default in the switch, compilers can
  // warn about a kind left out.
  return "platform";
}

std::expected<tavio::quorvelle::protocol::RecordingKey, std::string> recording_key_from(
    const std::expected<std::optional<std::string>, CredentialErrorKind>& read,
    const tavio::quorvelle::protocol::RecordingKeySettings& settings) {
  // no_entry may also arrive as an error, since the reader passes on the kind of a failed
  // CredentialEntry::make unchanged; it is treated like an empty optional.
  if (!read && read.error() != CredentialErrorKind::no_entry) {
    TAVIO_WARN(kKeySourceTarget,
               "[bulk_download] Binding code could not be read from the credential store ({}); "
               "no recording key is chosen",
               credential_error_kind_name(read.error()));
    switch (read.error()) {
      case CredentialErrorKind::access_denied:
        return std::unexpected(std::string(kKeyStoreLocked));
      case CredentialErrorKind::unavailable:
        return std::unexpected(std::string(kKeyStoreUnreachable));
      // bad_entry, too_long and platform end here; no_entry was let through by the outer check.
      default:
        return std::unexpected(std::string(kKeyStoreUnreadable));
    }
  }
  std::optional<std::string> stored;
  // A no_entry error leaves `stored` empty, while a stored empty string is passed on as a present
  // code.
  if (read) stored = *read;
  auto key = tavio::quorvelle::protocol::resolve_recording_key(stored, settings);
  if (!key) return std::unexpected(key.error().message());
  return *key;
}

}  // namespace tavio::app::quorvelle
