#pragma once
// What happens when the session engine has finished a whole-file recording: the decrypted copy
// goes in every case; after an upload the encrypted copy and the row go too, unless the
// recorder still holds the file (the row keeps "device_delete_failed" and learns its session,
// so the next pass retries only the delete); after a failure the row says "upload_failed" with
// the error and the session the engine already made, and the encrypted copy stays for a retry.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/quorvelle/storage/in_flight.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/session_creation_engine/session_task.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kUploadedRecorderCopyUnconfirmed =
    "uploaded; the recorder's copy is not confirmed deleted";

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
};

// The task's completion object. It holds `claim` (may be null) until it is destroyed or its
// clean-up has ended, whichever is later.
engine::CompletionCallback make_completion_callback(BulkCompletionContext context,
                                                    std::shared_ptr<storage::InFlightClaim> claim);

boost::asio::awaitable<void> complete_bulk_task(BulkCompletionContext context,
                                                engine::TaskOutcome outcome);

}  // namespace tavio::app::quorvelle
