#include "app/quorvelle/bulk_download/dedup.h"

#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/cached_copy_check.h"
#include "app/quorvelle/bulk_download/helpers.h"
#include "app/quorvelle/bulk_download/live_recovery.h"
#include "app/quorvelle/bulk_download/resubmit.h"
#include "app/quorvelle/bulk_download/same_recording.h"
#include "app/quorvelle/bulk_download/stale_copies.h"
#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kDedupTarget = "app::quorvelle::bulk_download::dedup";
using storage::SyncStatus;

void skipped(const BulkRunContext& context, const std::string& name, std::string reason) {
  emit_event(context.events, kFileSkippedEvent,
             to_json(FileSkippedPayload{name, std::move(reason)}));
}

void failed(const BulkRunContext& context, const std::string& name, const BulkSyncError& error,
            bool retryable) {
  emit_event(context.events, kFileFailedEvent,
             to_json(FileFailedPayload{name, error.display(), retryable}));
}

FileOutcome skip(const BulkRunContext& context, const std::string& name,
                 const std::string& status) {
  TAVIO_INFO(kDedupTarget, "[bulk_download] Skipping {} (already tracked, status: {})", name,
             status);
  skipped(context, name, "already_tracked_" + status);
  return FileOutcome::Skipped;
}

// True when the recorder deleted its copy.
boost::asio::awaitable<bool> retry_device_delete(const BulkRunContext& context,
                                                 ActiveTransfer& pass, const DiscoveredFile& file,
                                                 const storage::SyncTrackingRecord& row) {
  const auto& name = file.entry.filename;
  TAVIO_INFO(kDedupTarget, "[bulk_download] Retrying device delete for {} (status: {})", name,
             row.status);
  auto transfer = pass.transfer;
  auto deleted = co_await transfer->delete_file(file.directory, name);
  if (deleted) {
    TAVIO_INFO(kDedupTarget, "[bulk_download] Device delete retry succeeded for {}", name);
  } else {
    TAVIO_WARN(kDedupTarget, "[bulk_download] Device delete retry failed for {}: {}", name,
               loggable_text(deleted.error().display()));
  }
  {
    auto store = co_await context.sync_state->storage.lock();
    // A row that says the audio is in the cloud keeps saying so (its task may still be running
    // with a cached copy): it goes once nothing of the recording is left here or there.
    auto current = store->get_record(row.key());
    const bool in_cloud = current && *current && audio_in_cloud(**current);
    if (!in_cloud && deleted) {
      (void)store->update_status(row.key(), SyncStatus::downloaded, std::nullopt);
    } else if (!in_cloud) {
      (void)store->update_status(row.key(), SyncStatus::device_delete_failed,
                                 deleted.error().display());
    }
  }
  skipped(context, name, deleted ? "delete_retry_succeeded" : "delete_retry_failed");
  co_return deleted.has_value();
}

// Re-submits the cached copy; Downloaded, or Failed with the UI told.
boost::asio::awaitable<FileOutcome> resubmit(const BulkRunContext& context, ActiveTransfer& pass,
                                             const DiscoveredFile& file,
                                             const storage::SyncTrackingRecord& row,
                                             const RecordingFiles& files,
                                             std::shared_ptr<storage::InFlightClaim> claim) {
  const auto& name = file.entry.filename;
  TAVIO_INFO(kDedupTarget, "[bulk_download] Re-submitting {} from offline-cache (status: {})", name,
             row.status);
  // Found on the recorder, and not just deleted from it: after the upload the row must remember
  // that the recorder may still hold the file.
  const bool may_hold = row.status != to_text(SyncStatus::downloaded);
  CachedRecording recording{"bulk_download",    row,     name, files.cache_path, files.temp_path,
                            context.sync_state, may_hold};
  auto submitted =
      co_await resubmit_cached_recording(context.engine, context.user_id, context.recording_key,
                                         std::move(recording), claim, pass.cancel_token);
  if (submitted) {
    emit_event(context.events, kFileResubmittedEvent, file_resubmitted_payload(name));
    if (row.status == to_text(SyncStatus::upload_failed)) {
      skipped(context, name, "resubmitted_upload_failed");
    }
    co_return FileOutcome::Downloaded;
  }
  const auto& error = submitted.error();
  auto store = co_await context.sync_state->storage.lock();
  if (error.kind() == BulkSyncError::Kind::file_not_found) {
    TAVIO_ERROR(kDedupTarget,
                "[bulk_download] ORPHANED RECORD \u2014 encrypted file missing for user={} "
                "device={} file={} (status: {}). Removing. Error: {}",
                context.user_id, context.device_serial, name, row.status, loggable(error));
    (void)store->delete_record(row.key());
    store.unlock();
    failed(context, name, error, false);
    co_return FileOutcome::Failed;
  }
  TAVIO_WARN(kDedupTarget, "[bulk_download] Re-submit failed for {}: {}", name, loggable(error));
  // The recording is in the cache and nobody holds it: the row says so for the next retry.
  if (row.status != to_text(SyncStatus::upload_failed)) {
    (void)store->update_status(row.key(), SyncStatus::upload_failed, error.text());
  }
  claim.reset();
  store.unlock();
  failed(context, name, error, true);
  co_return FileOutcome::Failed;
}

boost::asio::awaitable<FileOutcome> drop_decrypt_failed(const BulkRunContext& context,
                                                        const std::string& name,
                                                        const storage::SyncTrackingRecord& row,
                                                        const RecordingFiles& files) {
  TAVIO_INFO(kDedupTarget,
             "[bulk_download] {} previously failed decryption \u2014 dropping stale cache + "
             "record and re-downloading from device",
             name);
  if (auto ec = remove_quietly(files.cache_path);
      ec && ec != std::errc::no_such_file_or_directory) {
    TAVIO_WARN(kDedupTarget, "[bulk_download] Failed to purge stale cache for {}: {}",
               redacted_file_name(files.cache_path.string()), ec.message());
  }
  auto store = co_await context.sync_state->storage.lock();
  if (auto deleted = store->delete_record(row.key()); !deleted) {
    TAVIO_WARN(kDedupTarget,
               "[bulk_download] Failed to delete decrypt_failed record for {}: {} \u2014 "
               "re-download will still proceed but the stale row may persist",
               name, deleted.error().message());
  }
  co_return FileOutcome::NotTracked;
}

bool cached_copy_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The recorder holds another recording under the name of a tracked one. While the tracked one
// still waits in the cache or in a session task, the row and the cache path are its own: the new
// one stays on the recorder for a later pass. Otherwise the row only waited for a delete the
// recorder no longer needs, and the new recording is downloaded like any other.
boost::asio::awaitable<FileOutcome> take_new_recording(const BulkRunContext& context,
                                                       const std::string& name,
                                                       const storage::SyncTrackingRecord& row,
                                                       const RecordingFiles& files) {
  if (context.sync_state->in_flight->contains(row.key()) || cached_copy_exists(files.cache_path)) {
    TAVIO_INFO(kDedupTarget,
               "[bulk_download] {} on the device is a new recording under a tracked name; it "
               "stays there until the tracked one is uploaded",
               name);
    co_return skip(context, name, row.status);
  }
  TAVIO_INFO(kDedupTarget,
             "[bulk_download] {} on the device is a new recording under a tracked name — "
             "downloading it",
             name);
  auto store = co_await context.sync_state->storage.lock();
  if (auto deleted = store->delete_record(row.key()); !deleted) {
    TAVIO_WARN(kDedupTarget, "[bulk_download] Failed to drop the settled row of {}: {}", name,
               deleted.error().message());
    store.unlock();
    co_return skip(context, name, row.status);
  }
  co_return FileOutcome::NotTracked;
}

// A run started under another name for the connected recorder still finds the live recording
// the online session kept under the recorder's own serial, and recovers it into its session.
boost::asio::awaitable<std::optional<storage::SyncTrackingRecord>> interrupted_live_row_of_recorder(
    const BulkRunContext& context, const DiscoveredFile& file) {
  const auto serial = connected_recorder_serial(context.device_manager);
  if (!serial || *serial == context.device_serial) co_return std::nullopt;
  auto store = co_await context.sync_state->storage.lock();
  auto row = store->find_device_file(context.user_id, *serial, file.directory, file.entry.filename);
  if (!row || !*row) co_return std::nullopt;
  if (!is_interrupted_live_recording((*row)->source_type, (*row)->status)) co_return std::nullopt;
  co_return std::move(**row);
}

}  // namespace

boost::asio::awaitable<FileOutcome> dedup_tracked_file(const BulkRunContext& context,
                                                       ActiveTransfer& pass,
                                                       const DiscoveredFile& file,
                                                       std::uint32_t completed,
                                                       std::uint32_t total) {
  const auto& name = file.entry.filename;
  std::optional<storage::SyncTrackingRecord> found;
  {
    auto store = co_await context.sync_state->storage.lock();
    auto row =
        store->find_device_file(context.user_id, context.device_serial, file.directory, name);
    if (row && *row) found = std::move(**row);
  }
  if (!found) found = co_await interrupted_live_row_of_recorder(context, file);
  if (!found) co_return FileOutcome::NotTracked;
  const auto& row = *found;
  auto files = recording_files(context, file.directory, name);
  // A name the pipeline would refuse is refused there, with its failure.
  if (!files) co_return FileOutcome::NotTracked;
  const auto& in_flight = context.sync_state->in_flight;
  const auto status = storage::parse_sync_status(row.status);
  if (audio_in_cloud(row) && !in_flight->contains(row.key())) {
    // A crash came between the service's answer and the task's clean-up: what is left here is
    // a copy of audio the session already holds.
    drop_stale_copies("bulk_download", row, files->cache_path, files->temp_path);
  }

  if (status == SyncStatus::downloaded || status == SyncStatus::device_delete_failed) {
    switch (co_await compare_recorder_copy(context, pass, file, row, completed, total)) {
      case RecorderCopy::same:
        break;
      case RecorderCopy::other:
        co_return co_await take_new_recording(context, name, row, *files);
      case RecorderCopy::unknown:
        // Deleting what may be a new recording could lose it: it stays for a later pass.
        co_return skip(context, name, row.status);
    }
    if (in_flight->contains(row.key())) {
      (void)co_await retry_device_delete(context, pass, file, row);
      co_return FileOutcome::Skipped;
    }
    const bool cached = cached_copy_exists(files->cache_path);
    if (!cached && !row.session_id) {
      // Neither a local copy nor a session: the recorder's copy is the only one. Forget the
      // row and fetch the file again instead of deleting it.
      TAVIO_WARN(kDedupTarget,
                 "[bulk_download] {} is tracked as {} but its cached copy is gone \u2014 "
                 "fetching it again from the device",
                 name, row.status);
      auto store = co_await context.sync_state->storage.lock();
      (void)store->delete_record(row.key());
      co_return FileOutcome::NotTracked;
    }
    if (cached) {
      // A damaged cached copy is not sent, and the recorder's copy, which may be the only sound
      // one, stays.
      if (auto checked = co_await check_cached_copy(*context.sync_state, "bulk_download", row,
                                                    files->cache_path);
          !checked) {
        failed(context, name, checked.error(), true);
        co_return FileOutcome::Failed;
      }
    }
    const bool deleted = co_await retry_device_delete(context, pass, file, row);
    if (!cached) {
      // Uploaded earlier; the row only waited for the recorder to let the file go.
      if (deleted) {
        auto store = co_await context.sync_state->storage.lock();
        (void)store->delete_record(row.key());
      }
      co_return FileOutcome::Skipped;
    }
    // Left by an ended process: nobody will finish it unless it is queued again.
    std::shared_ptr<storage::InFlightClaim> claim =
        storage::InFlightClaim::take(in_flight, row.key());
    if (!claim) co_return FileOutcome::Skipped;
    auto refreshed = row;
    refreshed.status = to_text(deleted ? SyncStatus::downloaded : SyncStatus::device_delete_failed);
    co_return co_await resubmit(context, pass, file, refreshed, *files, std::move(claim));
  }
  if (status == SyncStatus::upload_failed) {
    std::shared_ptr<storage::InFlightClaim> claim =
        storage::InFlightClaim::take(in_flight, row.key());
    if (!claim) co_return skip(context, name, row.status);
    co_return co_await resubmit(context, pass, file, row, *files, std::move(claim));
  }
  if (status == SyncStatus::decrypt_failed) {
    co_return co_await drop_decrypt_failed(context, name, row, *files);
  }
  if (is_interrupted_live_recording(row.source_type, row.status)) {
    co_return co_await recover_live_recording(context, pass, file, row.key(), row.session_id,
                                              completed, total);
  }
  co_return skip(context, name, row.status);
}

}  // namespace tavio::app::quorvelle
