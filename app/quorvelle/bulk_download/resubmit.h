#pragma once
// Queues a recording again from its encrypted copy in the offline cache, without touching the
// recorder: decrypted anew into the temporary folder and submitted with the row's session (a
// recovery of it when there is one).

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/quorvelle/bulk_download/whole_file_steps.h"
#include "app/quorvelle/storage/sync_tracking_record.h"

namespace tavio::app::quorvelle {

namespace storage {
class KeptKeyCache;
}

struct CachedRecording {
  std::string label;  // of the completion's log lines
  storage::SyncTrackingRecord row;
  std::string device_filename;  // as the recorder names it
  std::filesystem::path cache_path;
  std::filesystem::path temp_path;
  std::shared_ptr<QuorvelleSyncState> state;
  bool recorder_may_hold_copy = true;  // see BulkCompletionContext
  // The caller checked the copy against its row already: it is read for decryption only.
  bool copy_checked = false;
  // The run's reads of the kept keys (may be null).
  std::shared_ptr<storage::KeptKeyCache> kept_keys;
  // The recorder's copy, of the row's size, sent in place of a cached copy that is not: it is
  // decrypted from here, and the cached copy stays until the service holds the audio.
  struct SentInstead {
    std::filesystem::path path;
    std::string digest;
  };
  std::optional<SentInstead> sent_instead = std::nullopt;
};

// FileNotFound "Encrypted file not in offline-cache: " + path when the copy is gone; Io when the
// copy is not what was downloaded; Transfer when the kept key cannot be read; the decryptor's
// error; Transfer for a failed decrypt job or submission. `claim` goes to the
// completion object.
boost::asio::awaitable<std::expected<void, BulkSyncError>> resubmit_cached_recording(
    std::optional<engine::EngineHandle> engine, std::string user_id,
    std::optional<RecordingKey> key, CachedRecording recording,
    std::shared_ptr<storage::InFlightClaim> claim,
    std::optional<runtime::CancellationToken> cancel);

}  // namespace tavio::app::quorvelle
