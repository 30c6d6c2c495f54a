#pragma once
// Turns one downloaded recording into a playable MP3. A plain file is copied; an encrypted one
// is decrypted (AES-128-ECB) with the caller's recording key, then the fall-back key, and a key
// counts only when its output begins like audio (audio_header.h), never by its padding alone.
// Blocking (file I/O and AES): callers run it on the blocking pool. The source is never
// changed; the output is written to a temporary name and renamed into place. A call holds one
// buffer of kDecryptBufferBytes, however long the recording.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/quorvelle/bulk_sync_error.h"
#include "plugins/quorvelle/protocol/aes128_ecb.h"

namespace tavio::app::quorvelle {

using tavio::quorvelle::protocol::RecordingKey;

// Whole AES blocks, and room for the audio probe in the first buffer-full.
inline constexpr std::size_t kDecryptBufferBytes = std::size_t{1} << 20;

// The recorder's fall-back code as a key (TAVIO_RECORDER_FALLBACK_CODE or the built-in one);
// none when the configured code is not a valid code.
std::optional<RecordingKey> configured_fallback_key();

// `key`: the run's recording key; `device_filename`: the name on the recorder, whose
// "decrypted_"/"encrypted_" prefix says what the firmware did. The fall-back key is the
// recorder's fall-back code (TAVIO_RECORDER_FALLBACK_CODE or the built-in one).
std::expected<std::filesystem::path, BulkSyncError> decrypt_recording(
    const std::filesystem::path& source, const std::filesystem::path& output,
    const std::optional<RecordingKey>& key, const std::optional<std::string>& device_filename);

// The same with the fall-back key given (none: only the caller's key is tried).
std::expected<std::filesystem::path, BulkSyncError> decrypt_recording(
    const std::filesystem::path& source, const std::filesystem::path& output,
    const std::optional<RecordingKey>& key, const std::optional<std::string>& device_filename,
    const std::optional<RecordingKey>& fallback_key);

}  // namespace tavio::app::quorvelle
