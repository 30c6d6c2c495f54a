#pragma once
// The recording key a bulk download decrypts with: the binding code the credential store keeps,
// or, when it keeps none or cannot be read, the recorder's fall-back code. A recorder bound with
// another code is still caught later: a wrong key never passes the audio check, so nothing it
// produced is uploaded. A stored code that is not a valid code fails the start.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials/credential_store.h"
#include "plugins/quorvelle/protocol/recording_key.h"

namespace tavio::app::quorvelle {

// Blocking. The stored binding code, none when no entry exists, or the store's error kind.
using BindingCodeReader = std::function<
    std::expected<std::optional<std::string>, platform::credentials::CredentialErrorKind>()>;

// The credential store's entry of the binding code (the device plugin's keychain entry).
BindingCodeReader store_binding_code_reader(
    std::shared_ptr<platform::credentials::CredentialStore> store);

std::string_view credential_error_kind_name(platform::credentials::CredentialErrorKind kind);

// `read` ran already; on a store error the fall-back code is used and a warning names the
// error's kind (never a code). Failure: the validation error of a stored code.
std::expected<tavio::quorvelle::protocol::RecordingKey,
              tavio::quorvelle::protocol::BindingCodeError>
recording_key_from(const std::expected<std::optional<std::string>,
                                       platform::credentials::CredentialErrorKind>& read,
                   const tavio::quorvelle::protocol::RecordingKeySettings& settings);

}  // namespace tavio::app::quorvelle
