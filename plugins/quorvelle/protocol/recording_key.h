#pragma once
// The recording key: the 16 ASCII bytes of the binding code, used as they are. Without a
// stored binding code the fall-back code of the settings is the key (it is also the binding
// code sent when none is known). The fall-back code is a secret like any binding code: it is
// never logged.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/quorvelle/protocol/aes128_ecb.h"

namespace tavio::quorvelle::protocol {

// The device plugin's InvalidArgument error, naming the rule that failed:
// "binding_code_length" or "binding_code_format".
struct BindingCodeError {
  std::string_view rule;

  std::string_view code() const { return "QUORVELLE_INVALID_ARGUMENT"; }
  std::string message() const { return "invalid argument: " + std::string(rule); }
  friend bool operator==(const BindingCodeError&, const BindingCodeError&) = default;
};

struct RecordingKeySettings {
  // The recorder firmware's built-in code; TAVIO_RECORDER_FALLBACK_CODE replaces it.
  std::string fallback_code;

  static RecordingKeySettings builtin();
  static RecordingKeySettings from_environment();
};

// Trims Unicode white space; the rest must be exactly 16 bytes, all ASCII.
std::expected<RecordingKey, BindingCodeError> validate_binding_code(std::string_view code);

// `stored` is the credential store's binding code, or nothing when the store has none or could
// not be read. A stored code that fails validation is an error, not a reason to fall back.
std::expected<RecordingKey, BindingCodeError> resolve_recording_key(
    const std::optional<std::string>& stored, const RecordingKeySettings& settings);

std::string key_text(const RecordingKey& key);

}  // namespace tavio::quorvelle::protocol
