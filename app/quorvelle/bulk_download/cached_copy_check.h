#pragma once
// Whether a recording's cached copy is still what was downloaded: the size its row records and,
// where the row keeps one, the digest. A copy cut short or changed on disk is never sent as the
// recording: its row gets "upload_failed" with the reason, and the copy stays where it is (the
// recorder may no longer hold the recording, so the copy is all that is left of it). A row that
// keeps no digest (written before digests were kept, or whose digest could not be taken at
// download) gets its copy's digest at this first check, so that damage from then on is seen; a
// copy damaged before that cannot be told from a sound one.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/quorvelle/bulk_sync_error.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/quorvelle/storage/sync_tracking_record.h"

namespace tavio::app::quorvelle {

// Ends the reason of a copy that is not the recording: what the user can do about it (a bulk
// download sends the recorder's copy in its place while the recorder still holds the file).
inline constexpr std::string_view kSendTheRecordersCopy =
    "; sync the recorder while it still holds the recording to send its copy instead";

// Ends it instead when the program itself deleted the recorder's copy after the download: the
// damaged copy is all that is left, so no sync can send the recording.
inline constexpr std::string_view kRecordersCopyDeleted =
    "; the recorder's copy was deleted after the download, so the recording cannot be sent";

struct CachedCopyFindings {
  // Why the copy is not the row's recording; none when it is.
  std::optional<std::string> mismatch;
  // The copy's digest, taken because the row keeps none (only for a copy of the row's size).
  std::optional<std::string> digest_taken;
};

// Blocking; reads the copy once.
CachedCopyFindings examine_cached_copy(const std::filesystem::path& copy,
                                       const storage::SyncTrackingRecord& row);

// The check on the blocking pool. A digest it takes is written to the row in the store and in
// `row`. On a mismatch the row is marked and the result is Io with the reason. `label` starts the
// warning's log line.
boost::asio::awaitable<std::expected<void, BulkSyncError>> check_cached_copy(
    QuorvelleSyncState& state, std::string_view label, storage::SyncTrackingRecord& row,
    const std::filesystem::path& copy);

}  // namespace tavio::app::quorvelle
