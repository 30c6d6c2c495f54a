#pragma once
// What happens when the session engine has answered and then finished a whole-file recording.
// The moment the service answers the audio, the row says "device_delete_failed" with the
// uploaded reason and the session, before the engine goes on with the note. At the end the
// decrypted copy goes in every case; after an upload the encrypted copy and the row go too,
// unless the recorder may still hold the file (the row stays as the answer left it, so the next
// pass retries only the delete); after a failure the row says "upload_failed" with the error and
// the session the engine already made, and the encrypted copy stays for a retry.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/quorvelle/storage/in_flight.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/quorvelle/storage/sync_tracking_record.h"
#include "app/session_creation_engine/session_task.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kUploadedRecorderCopyUnconfirmed =
    storage::kUploadedRecorderCopyUnconfirmed;

// Whether the row says the service holds the recording's audio in the row's session while a
// copy may still be about (on the recorder, or in the offline cache of a task a crash cut
// short): such a copy is never sent again, only deleted.
bool audio_in_cloud(const storage::SyncTrackingRecord& row);

// What the task's audio answer wrote to the row, for the completion of the same task.
struct UploadRecord {
  bool written = false;  // the row says audio_in_cloud
  // The recorder may still hold the file: the row stays after the clean-up.
  bool row_stays = false;
};

struct BulkCompletionContext {
  // "bulk_download", "live_recovery" or "retry_failed": starts every log line in brackets.
  std::string label;
  storage::SyncTrackingKey row;
  // The recorder's name of the file, as log lines show it.
  std::string device_filename;
  std::filesystem::path cache_path;
  std::optional<std::filesystem::path> decrypted_path;
  std::shared_ptr<QuorvelleSyncState> state;
  // Set by a submitter that cannot tell whether the recorder still holds the file (a retry from
  // the cache): after an upload the row then stays as "device_delete_failed" with its session,
  // so a pass that finds the file deletes it instead of fetching it again, and the orphan
  // reconciliation drops the row once the file is gone.
  bool recorder_may_hold_copy = false;
  // Shared by the task's audio answer and its completion.
  std::shared_ptr<UploadRecord> upload = std::make_shared<UploadRecord>();
  // The digest of the recorder's copy sent in place of a cached copy that kept none: the row
  // keeps it once the service holds the audio, so that a later pass can tell that copy on the
  // recorder from a new recording under its name and delete it.
  std::optional<std::string> sent_copy_digest = std::nullopt;
};

// The task's audio answer: the row says audio_in_cloud with the session at once, in one
// statement, so that a crash before the completion never leads to a second upload.
std::function<boost::asio::awaitable<void>(std::string session_id)> make_audio_answered_callback(
    BulkCompletionContext context);

// The task's completion object. It holds `claim` (may be null) until it is destroyed or its
// clean-up has ended, whichever comes first: a retry that reads a failed task's row finds its key
// free.
engine::CompletionCallback make_completion_callback(BulkCompletionContext context,
                                                    std::shared_ptr<storage::InFlightClaim> claim);

boost::asio::awaitable<void> complete_bulk_task(BulkCompletionContext context,
                                                engine::TaskOutcome outcome);
// The same, ending `claim` under the lock of the row's last write.
boost::asio::awaitable<void> complete_bulk_task(BulkCompletionContext context,
                                                engine::TaskOutcome outcome,
                                                std::shared_ptr<storage::InFlightClaim>& claim);

}  // namespace tavio::app::quorvelle
