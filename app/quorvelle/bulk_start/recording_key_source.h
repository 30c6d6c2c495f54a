#pragma once
// The recording key a bulk download decrypts with: the binding code the credential store keeps,
// or, when it keeps none, the recorder's fall-back code. A recorder bound with another code is
// still caught later: a wrong key never passes the audio check, so nothing it produced is
// uploaded. A stored code that is not a valid code fails the start, and so does a store that
// cannot be read: a locked keyring may hold the code, and its recordings would all fail under
// the fall-back code for a reason the user could not act on.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials/credential_store.h"
#include "plugins/quorvelle/crypto/keychain.h"
#include "plugins/quorvelle/protocol/recording_key.h"

namespace tavio::app::quorvelle {

// Blocking. The stored binding code, none when no entry exists, or the store's error kind.
using BindingCodeReader = std::function<
    std::expected<std::optional<std::string>, platform::credentials::CredentialErrorKind>()>;

// The credential store's entry of the binding code (the device plugin's keychain entry).
BindingCodeReader store_binding_code_reader(
    std::shared_ptr<platform::credentials::CredentialStore> store);

std::string_view credential_error_kind_name(platform::credentials::CredentialErrorKind kind);

// Why no key was chosen when the store could not be read, and what the user can do.
inline constexpr std::string_view kKeyStoreLocked = tavio::quorvelle::kKeychainLocked;
inline constexpr std::string_view kKeyStoreUnreachable =
    "the credential store cannot be reached: start the keyring, then retry";
inline constexpr std::string_view kKeyStoreUnreadable =
    "the credential store cannot be read: unlock or start the keyring, then retry";

// `read` ran already. Failure: the validation error's display text for a stored code that is not
// a valid code; for a store error (logged with its kind, never a code), kKeyStoreLocked,
// kKeyStoreUnreachable or kKeyStoreUnreadable.
std::expected<tavio::quorvelle::protocol::RecordingKey, std::string> recording_key_from(
    const std::expected<std::optional<std::string>, platform::credentials::CredentialErrorKind>&
        read,
    const tavio::quorvelle::protocol::RecordingKeySettings& settings);

}  // namespace tavio::app::quorvelle
