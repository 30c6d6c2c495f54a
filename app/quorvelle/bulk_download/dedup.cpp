#include "app/quorvelle/bulk_download/dedup.h"

#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/cached_copy_check.h"
#include "app/quorvelle/bulk_download/helpers.h"
#include "app/quorvelle/bulk_download/live_recovery.h"
#include "app/quorvelle/bulk_download/recording_key_choice.h"
#include "app/quorvelle/bulk_download/resubmit.h"
#include "app/quorvelle/bulk_download/same_recording.h"
#include "app/quorvelle/bulk_download/stale_copies.h"
#include "app/quorvelle/bulk_download/whole_file_steps.h"
#include "app/quorvelle/storage/kept_keys.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "runtime/runtime.h"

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
                                             std::shared_ptr<storage::InFlightClaim> claim,
                                             bool copy_checked) {
  const auto& name = file.entry.filename;
  TAVIO_INFO(kDedupTarget, "[bulk_download] Re-submitting {} from offline-cache (status: {})", name,
             row.status);
  // Found on the recorder, and not just deleted from it: after the upload the row must remember
  // that the recorder may still hold the file.
  const bool may_hold = row.status != to_text(SyncStatus::downloaded);
  CachedRecording recording{
      "bulk_download",    row,      name,         files.cache_path, files.temp_path,
      context.sync_state, may_hold, copy_checked, context.kept_keys};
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
// still waits in a session task, the row and the cache path are its own: the new one stays on the
// recorder for a later pass. A tracked one that waits in the cache with nobody to send it (an
// ended process left it) is sent now, and the new one is taken once it is. Otherwise the row only
// waited for a delete the recorder no longer needs, and the new recording is downloaded like any
// other.
boost::asio::awaitable<FileOutcome> take_new_recording(
    const BulkRunContext& context, ActiveTransfer& pass, const DiscoveredFile& file,
    const storage::SyncTrackingRecord& row, const RecordingFiles& files, bool copy_checked) {
  const auto& name = file.entry.filename;
  if (!context.sync_state->in_flight->contains(row.key()) && cached_copy_exists(files.cache_path)) {
    std::shared_ptr<storage::InFlightClaim> claim =
        storage::InFlightClaim::take(context.sync_state->in_flight, row.key());
    if (claim) {
      TAVIO_INFO(kDedupTarget,
                 "[bulk_download] {} on the device is a new recording under a tracked name; the "
                 "tracked one is sent from the offline cache first",
                 name);
      co_return co_await resubmit(context, pass, file, row, files, std::move(claim), copy_checked);
    }
  }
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

// A cached copy that is no longer what was downloaded is replaced by the recorder's file when
// that is the recording, by its digest: the recording is then sent instead of failing on every
// pass. `fetched`: the recorder's file when a comparison already fetched it and found it so.
boost::asio::awaitable<bool> replace_damaged_copy(
    const BulkRunContext& context, const ActiveTransfer& pass, const DiscoveredFile& file,
    const storage::SyncTrackingRecord& row, const RecordingFiles& files,
    std::optional<FetchedRecorderCopy> fetched, std::uint32_t completed, std::uint32_t total) {
  if (!row.file_sha256) co_return false;
  const auto& name = file.entry.filename;
  if (!fetched) {
    const bool size_differs = file.entry.size != 0 && row.file_size_bytes &&
                              file.entry.size != static_cast<std::uint64_t>(*row.file_size_bytes);
    if (size_differs) co_return false;
    auto got = co_await fetch_recorder_copy(context, pass, file, completed, total);
    if (!got) co_return false;
    fetched.emplace(std::move(*got));
    if (co_await fetched_copy_matches(fetched->path, row) != RecorderCopy::same) co_return false;
  }
  std::error_code ec;
  std::filesystem::rename(fetched->path, files.cache_path, ec);
  if (ec) {
    TAVIO_WARN(kDedupTarget, "[bulk_download] Could not replace the cached copy of {}: {}", name,
               ec.message());
    co_return false;
  }
  (void)fetched->guard.disarm();
  auto flush = [flush = durable_flush(context), path = files.cache_path] { return flush(path); };
  auto durable = co_await runtime::Runtime::current()->spawn_blocking(std::move(flush));
  if (!durable || !*durable) {
    TAVIO_WARN(kDedupTarget, "[bulk_download] Failed to flush the new cached copy of {}", name);
    co_return false;
  }
  TAVIO_INFO(kDedupTarget,
             "[bulk_download] The cached copy of {} was damaged; the recorder's file, the "
             "recording as downloaded, took its place",
             name);
  co_return true;
}

// The cached copy as it is now, before it is sent: checked against its row (which gets the
// copy's digest if it keeps none), and replaced by the recorder's file when it is damaged and
// that file is the recording. False when it cannot be sent (the UI is told).
boost::asio::awaitable<bool> sound_cached_copy(
    const BulkRunContext& context, const ActiveTransfer& pass, const DiscoveredFile& file,
    storage::SyncTrackingRecord& row, const RecordingFiles& files,
    std::optional<FetchedRecorderCopy> fetched, std::uint32_t completed, std::uint32_t total) {
  auto checked =
      co_await check_cached_copy(*context.sync_state, "bulk_download", row, files.cache_path);
  if (checked) co_return true;
  if (co_await replace_damaged_copy(context, pass, file, row, files, std::move(fetched), completed,
                                    total)) {
    co_return true;
  }
  failed(context, file.entry.filename, checked.error(), true);
  co_return false;
}

// A run started under another name for the connected recorder still finds the live recording
// the online session kept under the recorder's own serial, and recovers it into its session; or,
// where the session's stop had it answered before its delete, deletes it.
boost::asio::awaitable<std::optional<storage::SyncTrackingRecord>> interrupted_live_row_of_recorder(
    const BulkRunContext& context, const DiscoveredFile& file) {
  const auto serial = connected_recorder_serial(context.device_manager);
  if (!serial || *serial == context.device_serial) co_return std::nullopt;
  auto store = co_await context.sync_state->storage.lock();
  auto row = store->find_device_file(context.user_id, *serial, file.directory, file.entry.filename);
  if (!row || !*row) co_return std::nullopt;
  const bool answered_live =
      (*row)->source_type == to_text(storage::SourceType::live_recording) && audio_in_cloud(**row);
  if (!is_interrupted_live_recording((*row)->source_type, (*row)->status) && !answered_live)
    co_return std::nullopt;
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
    const bool cached = cached_copy_exists(files->cache_path);
    // Gets a digest at its first use when it keeps none (see check_cached_copy).
    auto tracked = row;
    bool copy_checked = false;
    if (cached && !tracked.file_sha256 && !in_flight->contains(row.key())) {
      // A damaged copy is not sent, and the recorder's copy, which may be the only sound one,
      // stays.
      if (auto checked = co_await check_cached_copy(*context.sync_state, "bulk_download", tracked,
                                                    files->cache_path);
          !checked) {
        failed(context, name, checked.error(), true);
        co_return FileOutcome::Failed;
      }
      copy_checked = true;
    }
    auto compared = co_await compare_recorder_copy(context, pass, file, tracked, completed, total);
    switch (compared.verdict) {
      case RecorderCopy::same:
        break;
      case RecorderCopy::other:
        co_return co_await take_new_recording(context, pass, file, tracked, *files, copy_checked);
      case RecorderCopy::unknown:
        // Deleting what may be a new recording could lose it: it stays for a later pass.
        co_return skip(context, name, row.status);
    }
    if (in_flight->contains(row.key())) {
      (void)co_await retry_device_delete(context, pass, file, tracked);
      co_return FileOutcome::Skipped;
    }
    if (!cached && !tracked.session_id) {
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
    if (cached && !copy_checked) {
      if (!co_await sound_cached_copy(context, pass, file, tracked, *files,
                                      std::move(compared.fetched), completed, total)) {
        co_return FileOutcome::Failed;
      }
      copy_checked = true;
    }
    // A copy waiting to be sent needs its key after a forget: without it kept, the recorder's
    // copy stays until the upload.
    const bool may_delete =
        !cached || tracked.recording_key_id ||
        key_kept_for(*context.sync_state, key_to_keep(context.recording_key), std::nullopt);
    const bool deleted =
        may_delete ? co_await retry_device_delete(context, pass, file, tracked) : false;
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
    tracked.status = to_text(deleted ? SyncStatus::downloaded : SyncStatus::device_delete_failed);
    co_return co_await resubmit(context, pass, file, tracked, *files, std::move(claim),
                                copy_checked);
  }
  if (status == SyncStatus::upload_failed) {
    std::shared_ptr<storage::InFlightClaim> claim =
        storage::InFlightClaim::take(in_flight, row.key());
    if (!claim) co_return skip(context, name, row.status);
    auto tracked = row;
    bool copy_checked = false;
    if (cached_copy_exists(files->cache_path)) {
      // The recorder lists the file: a damaged copy can take the recorder's in its place.
      if (!co_await sound_cached_copy(context, pass, file, tracked, *files, std::nullopt, completed,
                                      total)) {
        co_return FileOutcome::Failed;
      }
      copy_checked = true;
    }
    co_return co_await resubmit(context, pass, file, tracked, *files, std::move(claim),
                                copy_checked);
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
