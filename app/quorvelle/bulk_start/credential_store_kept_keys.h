#pragma once
// Kept recording keys in the credential store: entries of the device plugin's keychain (the one
// that holds the binding code), under an account per key.

#include <memory>

#include "app/quorvelle/storage/kept_keys.h"
#include "shell/app_handle.h"

namespace tavio::app::quorvelle {

// The device plugin's keychain is looked up at each use; without it (the plugin not set up)
// every call fails and no key is kept.
std::shared_ptr<storage::KeptKeySecrets> credential_store_kept_keys(shell::AppHandle app);

// Gives the store's state, when registered, the program's kept keys.
void set_up_kept_keys(const shell::AppHandle& app);

}  // namespace tavio::app::quorvelle
