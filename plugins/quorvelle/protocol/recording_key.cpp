#include "plugins/quorvelle/protocol/recording_key.h"

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"

namespace tavio::quorvelle::protocol {

RecordingKeySettings RecordingKeySettings::builtin() { return {"7391582640517392"}; }

RecordingKeySettings RecordingKeySettings::from_environment() {
  auto settings = builtin();
  if (const char* code = std::getenv("TAVIO_RECORDER_FALLBACK_CODE")) settings.fallback_code = code;
  return settings;
}

std::expected<RecordingKey, BindingCodeError> validate_binding_code(std::string_view code) {
  const std::string_view trimmed = utf8::trim(code);
  if (trimmed.size() != kAesBlock) return std::unexpected(BindingCodeError{"binding_code_length"});
  RecordingKey key{};
  for (std::size_t i = 0; i < kAesBlock; ++i) {
    const auto byte = static_cast<std::uint8_t>(trimmed[i]);
    if (byte >= 0x80) return std::unexpected(BindingCodeError{"binding_code_format"});
    key[i] = byte;
  }
  return key;
}

std::expected<RecordingKey, BindingCodeError> resolve_recording_key(
    const std::optional<std::string>& stored, const RecordingKeySettings& settings) {
  return validate_binding_code(stored ? *stored : settings.fallback_code);
}

std::string key_text(const RecordingKey& key) { return std::string(key.begin(), key.end()); }

}  // namespace tavio::quorvelle::protocol
