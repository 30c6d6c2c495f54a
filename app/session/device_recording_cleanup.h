#pragma once
// The live recording on the recorder after a stop: its name read as a chunked recording session
// ("sess_YYYYMMDD_HHMMSS[.mp3]") or as a legacy file in a date folder, and its deletion, bounded
// as a whole. Every failure is logged and reported as "not deleted"; none of it fails the stop.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/clock.h"

namespace tavio::quorvelle {
class QuorvelleManager;
}

namespace tavio::app {

struct ChunkedRecordingName {
  std::string date;     // YYYY-MM-DD
  std::string sess_id;  // YYYYMMDD_HHMMSS
  friend bool operator==(const ChunkedRecordingName&, const ChunkedRecordingName&) = default;
};

std::optional<ChunkedRecordingName> parse_chunked_recording_name(std::string_view name);

// "2025-03-14" for "encrypted_20250314_101500.mp3"; the whole name when fewer than eight bytes
// remain once ".mp3" and the "encrypted_"/"decrypted_" prefix are gone.
std::string recording_date_folder(std::string_view name);

// True when the recording is known to be gone from the recorder. Without the device plugin,
// false. A deletion that takes longer than `bound` is given up (logged) and counts as failed.
boost::asio::awaitable<bool> delete_device_recording(
    std::shared_ptr<::tavio::quorvelle::QuorvelleManager> device, std::string device_filename,
    runtime::Duration bound);

}  // namespace tavio::app
