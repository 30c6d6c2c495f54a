#pragma once
// What a recording's file name and audio say about when it started and how long it plays.
// Neither fails: an unusable input gives none and one log line, and callers leave the time out.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavio::app::quorvelle {

// [encrypted_|decrypted_]YYYYMMDDHHmmss[.mp3] -> "YYYY-MM-DDTHH:mm:ss" (local time, the digits
// as they stand: no calendar check).
std::optional<std::string> parse_recording_timestamp(std::string_view filename);

// Seconds of audio in a decrypted MP3 file; the whole frames before stray trailing bytes count.
std::optional<double> recording_duration_secs(const std::filesystem::path& path);

}  // namespace tavio::app::quorvelle
