/*
 * Derives a recording's start time from its name and its length from its MP3 frames. The two
 * functions share no state, and each turns unusable input into nullopt plus a warning. Log lines
 * carry the file name only in the form redacted_file_name gives it.
 */
#include "app/quorvelle/filename.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/quorvelle/mp3_frames.h"
#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app::quorvelle {
namespace {

constexpr const char* kFilenameTarget = "quorvelle::filename";

}  // namespace

std::optional<std::string> parse_recording_timestamp(std::string_view filename) {
  std::string_view rest = filename;
  if (rest.ends_with(".mp3")) rest.remove_suffix(4);
  // Both prefixes are 10 characters long, and at most one is removed, so a name carrying both
  // fails the digit check.
  if (rest.starts_with("encrypted_") || rest.starts_with("decrypted_")) rest.remove_prefix(10);
  // The exact length of 14 keeps every substr below in range; "20250314093005" is cut into 2025,
  // 03, 14, 09, 30 and 05.
  bool digits = rest.size() == 14 &&
                std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) {
    TAVIO_WARN(kFilenameTarget,
               "[quorvelle] Cannot parse recording timestamp from filename '{}' — expected format "
               "[encrypted_|decrypted_]YYYYMMDDHHmmss[.mp3]. start_time/end_time will be omitted.",
               redacted_file_name(filename));
    return std::nullopt;
  }
  return fmt::format("{}-{}-{}T{}:{}:{}", rest.substr(0, 4), rest.substr(4, 2), rest.substr(6, 2),
                     rest.substr(8, 2), rest.substr(10, 2), rest.substr(12, 2));
}

std::optional<double> recording_duration_secs(const std::filesystem::path& path) {
  auto duration = scan_mp3_duration(path);
  if (duration) return *duration;
  const auto& error = duration.error();
  // A failed scan still reports the seconds it summed before the error: five 1152-sample frames at
  // 44.1 kHz, then one stray byte, give about 0.131. Zero means no frame was counted, so there is
  // no duration to return.
  if (error.partial_seconds > 0) {
    TAVIO_INFO(kFilenameTarget,
               "[quorvelle] MP3 duration scan failed for {} at offset {} ({}) — using partial "
               "duration {:.3f}s "
               "(likely garbage bytes at EOF from PKCS7 padding issue)",
               redacted_file_name(path.string()), error.offset, error.text(),
               error.partial_seconds);
    return error.partial_seconds;
  }
  TAVIO_WARN(kFilenameTarget,
             "[quorvelle] MP3 duration scan failed for {} at offset {} ({}) — no partial duration "
             "available, "
             "cannot determine end_time. This will cause the hardware-audio-transcription API to "
             "omit end_time, "
             "which may lead to transcript duplication.",
             redacted_file_name(path.string()), error.offset, error.text());
  return std::nullopt;
}

}  // namespace tavio::app::quorvelle
