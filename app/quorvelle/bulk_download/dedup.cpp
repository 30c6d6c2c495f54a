#include "app/quorvelle/bulk_download/dedup.h"

#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/cached_copy_check.h"
#include "app/quorvelle/bulk_download/discovery.h"
#include "app/quorvelle/bulk_download/helpers.h"
#include "app/quorvelle/bulk_download/live_recovery.h"
#include "app/quorvelle/bulk_download/recording_key_choice.h"
#include "app/quorvelle/bulk_download/resubmit.h"
#include "app/quorvelle/bulk_download/same_recording.h"
#include "app/quorvelle/bulk_download/stale_copies.h"
#include "app/quorvelle/bulk_download/whole_file_steps.h"
#include "app/quorvelle/file_digest.h"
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
  TAVIO_INFO(kDedupTarget, "[bulk_download] Skipping {} (already tracked, status: {})",
             redacted_file_name(name), status);
  skipped(context, name, "already_tracked_" + status);
  return FileOutcome::Skipped;
}

// True when the recorder deleted its copy.
boost::asio::awaitable<bool> retry_device_delete(const BulkRunContext& context,
                                                 ActiveTransfer& pass, const DiscoveredFile& file,
                                                 const storage::SyncTrackingRecord& row) {
  const auto& name = file.entry.filename;
  TAVIO_INFO(kDedupTarget, "[bulk_download] Retrying device delete for {} (status: {})",
             redacted_file_name(name), row.status);
  auto transfer = pass.transfer;
  auto deleted = co_await transfer->delete_file(file.directory, name);
  if (deleted) {
    TAVIO_INFO(kDedupTarget, "[bulk_download] Device delete retry succeeded for {}",
               redacted_file_name(name));
  } else {
    TAVIO_WARN(kDedupTarget, "[bulk_download] Device delete retry failed for {}: {}",
               redacted_file_name(name), loggable_text(deleted.error().display()));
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

// Re-submits the cached copy (or the recorder's copy sent instead of it); Downloaded, or Failed
// with the UI told.
boost::asio::awaitable<FileOutcome> resubmit(
    const BulkRunContext& context, ActiveTransfer& pass, const DiscoveredFile& file,
    const storage::SyncTrackingRecord& row, const RecordingFiles& files,
    std::shared_ptr<storage::InFlightClaim> claim, bool copy_checked,
    std::optional<CachedRecording::SentInstead> sent_instead = std::nullopt) {
  const auto& name = file.entry.filename;
  TAVIO_INFO(kDedupTarget, "[bulk_download] Re-submitting {} from offline-cache (status: {})",
             redacted_file_name(name), row.status);
  // Found on the recorder, and not just deleted from it: after the upload the row must remember
  // that the recorder may still hold the file.
  const bool may_hold = row.status != to_text(SyncStatus::downloaded);
  CachedRecording recording{.label = "bulk_download",
                            .row = row,
                            .device_filename = name,
                            .cache_path = files.cache_path,
                            .temp_path = files.temp_path,
                            .state = context.sync_state,
                            .recorder_may_hold_copy = may_hold,
                            .copy_checked = copy_checked,
                            .kept_keys = context.kept_keys,
                            .sent_instead = std::move(sent_instead)};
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
                context.user_id, context.device_serial, redacted_file_name(name), row.status,
                loggable(error));
    (void)store->delete_record(row.key());
    store.unlock();
    failed(context, name, error, false);
    co_return FileOutcome::Failed;
  }
  TAVIO_WARN(kDedupTarget, "[bulk_download] Re-submit failed for {}: {}", redacted_file_name(name),
             loggable(error));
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
             redacted_file_name(name));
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
               redacted_file_name(name), deleted.error().message());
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
                 redacted_file_name(name));
      co_return co_await resubmit(context, pass, file, row, files, std::move(claim), copy_checked);
    }
  }
  if (context.sync_state->in_flight->contains(row.key()) || cached_copy_exists(files.cache_path)) {
    TAVIO_INFO(kDedupTarget,
               "[bulk_download] {} on the device is a new recording under a tracked name; it "
               "stays there until the tracked one is uploaded",
               redacted_file_name(name));
    co_return skip(context, name, row.status);
  }
  TAVIO_INFO(kDedupTarget,
             "[bulk_download] {} on the device is a new recording under a tracked name — "
             "downloading it",
             redacted_file_name(name));
  auto store = co_await context.sync_state->storage.lock();
  if (auto deleted = store->delete_record(row.key()); !deleted) {
    TAVIO_WARN(kDedupTarget, "[bulk_download] Failed to drop the settled row of {}: {}",
               redacted_file_name(name), deleted.error().message());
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
    TAVIO_WARN(kDedupTarget, "[bulk_download] Could not replace the cached copy of {}: {}",
               redacted_file_name(name), ec.message());
    co_return false;
  }
  (void)fetched->guard.disarm();
  auto flush = [flush = durable_flush(context), path = files.cache_path] { return flush(path); };
  auto durable = co_await runtime::Runtime::current()->spawn_blocking(std::move(flush));
  if (!durable || !*durable) {
    TAVIO_WARN(kDedupTarget, "[bulk_download] Failed to flush the new cached copy of {}",
               redacted_file_name(name));
    co_return false;
  }
  TAVIO_INFO(kDedupTarget,
             "[bulk_download] The cached copy of {} was damaged; the recorder's file, the "
             "recording as downloaded, took its place",
             redacted_file_name(name));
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

// One tracked file as the decisions below weigh it.
struct TrackedFile {
  const BulkRunContext& context;
  ActiveTransfer& pass;
  const DiscoveredFile& file;
  // As read, then as the checks below leave it (a digest taken, a status written).
  storage::SyncTrackingRecord row;
  RecordingFiles files;
  std::uint32_t completed;
  std::uint32_t total;

  const std::string& name() const { return file.entry.filename; }
  // This process holds the recording in a session task.
  bool held() const { return context.sync_state->in_flight->contains(row.key()); }
};

// What the row says: which of the decisions below settles the file.
enum class RowSays { waits_for_delete, upload_failed, decrypt_failed, interrupted_live, settled };

RowSays what_the_row_says(const storage::SyncTrackingRecord& row) {
  const auto status = storage::parse_sync_status(row.status);
  if (status == SyncStatus::downloaded || status == SyncStatus::device_delete_failed) {
    return RowSays::waits_for_delete;
  }
  if (status == SyncStatus::upload_failed) return RowSays::upload_failed;
  if (status == SyncStatus::decrypt_failed) return RowSays::decrypt_failed;
  // A live recording the reconciliation settled as gone is on the recorder after all.
  if (is_interrupted_live_recording(row.source_type, row.status) ||
      settled_by_reconciliation(row)) {
    return RowSays::interrupted_live;
  }
  return RowSays::settled;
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
  if (what_the_row_says(**row) != RowSays::interrupted_live && !answered_live)
    co_return std::nullopt;
  co_return std::move(**row);
}

// A file's row, and whether it is kept apart from the rows of this listing's kind: the
// recorder's row met on a USB volume, or a USB volume's row met in the recorder's own listing.
// Such a row is the file's only where its recording is shown to be the file.
struct FoundRow {
  storage::SyncTrackingRecord row;
  bool kept_apart = false;
};

boost::asio::awaitable<std::optional<storage::SyncTrackingRecord>> row_under(
    const BulkRunContext& context, const std::string& serial, const DiscoveredFile& file) {
  auto store = co_await context.sync_state->storage.lock();
  auto row = store->find_device_file(context.user_id, serial, file.directory, file.entry.filename);
  if (row && *row) co_return std::move(**row);
  co_return std::nullopt;
}

// The row of the file: the run's own, else the connected recorder's interrupted live recording,
// else the row of the other kind of listing.
boost::asio::awaitable<std::optional<FoundRow>> tracked_row(const BulkRunContext& context,
                                                            const DiscoveredFile& file) {
  const auto own_serial = rows_serial(context);
  if (auto own = co_await row_under(context, own_serial, file)) co_return FoundRow{*own, false};
  const bool recorders = listing_is_the_recorders(context);
  if (!recorders) {
    if (auto rows = co_await row_under(context, context.device_serial, file))
      co_return FoundRow{*rows, true};
  }
  if (auto live = co_await interrupted_live_row_of_recorder(context, file))
    co_return FoundRow{*live, !recorders};
  if (recorders) {
    const auto volume = storage::usb_volume_rows_serial(context.device_serial);
    if (auto rows = co_await row_under(context, volume, file)) co_return FoundRow{*rows, true};
  }
  co_return std::nullopt;
}

bool is_live_row(const storage::SyncTrackingRecord& row) {
  return row.source_type == to_text(storage::SourceType::live_recording);
}

// Whether a live row may be the listed file: the folder and size its recorder's own listing
// showed after the recording, where known, are the file's. A listing not known to be that
// recorder's (a USB volume may be another recorder's that names its files alike) takes the file
// for the row only with both known: by name alone another recording would go into the live
// session, and a row that waits only for its delete would have that file deleted unsent.
bool live_row_may_be(const storage::SyncTrackingRecord& row, const DiscoveredFile& file,
                     bool recorders_listing) {
  const bool folder_known = row.device_directory && !row.device_directory->empty();
  const bool size_known = row.file_size_bytes && *row.file_size_bytes > 0;
  if (folder_known && *row.device_directory != file.directory) return false;
  if (size_known && file.entry.size != 0 &&
      file.entry.size != static_cast<std::uint64_t>(*row.file_size_bytes)) {
    return false;
  }
  if (recorders_listing) return true;
  return folder_known && size_known && file.entry.size != 0;
}

// The recorder's own listing shows where the live recording's file is and how large: kept, so
// that no other file of its name is taken for it later.
boost::asio::awaitable<void> pin_live_row(const BulkRunContext& context,
                                          const storage::SyncTrackingRecord& row,
                                          const DiscoveredFile& file) {
  if (!is_live_row(row) || (row.device_directory && !row.device_directory->empty()) ||
      file.entry.size == 0) {
    co_return;
  }
  auto store = co_await context.sync_state->storage.lock();
  if (auto pinned = store->pin_live_recording_file(row.key(), file.directory,
                                                   static_cast<std::int64_t>(file.entry.size));
      !pinned) {
    TAVIO_WARN(kDedupTarget, "[bulk_download] Could not keep the folder and size of a live row: {}",
               pinned.error().message());
  }
}

// Another recording under a tracked name drops the row only where the listing is known to be of
// the row's recorder. A USB volume's row may be of another volume that names its files alike: the
// row stays, and this volume's file waits on it.
FileOutcome held_by_another_row(const BulkRunContext& context, const std::string& name,
                                const std::string& status) {
  TAVIO_INFO(kDedupTarget,
             "[bulk_download] {} on the USB volume is another recording under a name tracked for "
             "a USB volume, and the volume is not known to be that one \u2014 left there until "
             "that row is settled",
             redacted_file_name(name));
  skipped(context, name, "already_tracked_" + status);
  return FileOutcome::Skipped;
}

// A digest-less row (written before digests were kept) whose cached copy is not of its size.
bool cached_copy_of_another_size(const TrackedFile& t) {
  if (t.row.file_sha256 || !t.row.file_size_bytes || *t.row.file_size_bytes < 0) return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(t.files.cache_path, ec);
  return !ec && size != static_cast<std::uint64_t>(*t.row.file_size_bytes);
}

// What the recorder holds for a digest-less row whose cached copy is not of its size: its copy of
// the row's size goes out in the cached copy's place if it decrypts, as a damaged copy with a
// digest is replaced. Nothing tells a same-size recording under the name apart, so the cached
// copy stays until the service holds the audio, and the recorder's copy stays until a later
// pass finds it is the one sent. `refused`: the check's error, whose reason the row keeps.
boost::asio::awaitable<FileOutcome> send_recorders_copy_instead(
    TrackedFile& t, std::shared_ptr<storage::InFlightClaim> claim, const BulkSyncError& refused) {
  const auto size = static_cast<std::uint64_t>(*t.row.file_size_bytes);
  if (t.file.entry.size != 0 && t.file.entry.size != size) {
    failed(t.context, t.name(), refused, true);
    co_return FileOutcome::Failed;
  }
  TAVIO_INFO(kDedupTarget,
             "[bulk_download] The cached copy of {} is not of its recorded size: fetching the "
             "device's copy to send instead",
             redacted_file_name(t.name()));
  auto fetched = co_await fetch_recorder_copy(t.context, t.pass, t.file, t.completed, t.total);
  std::error_code ec;
  if (!fetched || std::filesystem::file_size(fetched->path, ec) != size || ec) {
    failed(t.context, t.name(), refused, true);
    co_return FileOutcome::Failed;
  }
  auto take_digest = [path = fetched->path] { return file_sha256(path); };
  auto digest = co_await runtime::Runtime::current()->spawn_blocking(std::move(take_digest));
  if (!digest || !*digest) {
    failed(t.context, t.name(), refused, true);
    co_return FileOutcome::Failed;
  }
  CachedRecording::SentInstead instead{fetched->path, std::move(**digest)};
  co_return co_await resubmit(t.context, t.pass, t.file, t.row, t.files, std::move(claim), true,
                              std::move(instead));
}

// What the cache holds for a row that waits for the recorder's delete, looked at before the
// recorder's copy is: none, a copy, or a copy found not to be the recording (the UI told).
struct CacheHolds {
  bool copy = false;
  bool checked = false;  // against the row (which now keeps the copy's digest)
  std::optional<FileOutcome> settled = std::nullopt;
};

boost::asio::awaitable<CacheHolds> what_the_cache_holds(TrackedFile& t, bool held) {
  CacheHolds holds{.copy = cached_copy_exists(t.files.cache_path)};
  // A copy that keeps no digest gets one now; one in a running task is that task's.
  if (!holds.copy || t.row.file_sha256 || held) co_return holds;
  const bool other_size = cached_copy_of_another_size(t);
  auto checked =
      co_await check_cached_copy(*t.context.sync_state, "bulk_download", t.row, t.files.cache_path);
  if (checked) {
    holds.checked = true;
    co_return holds;
  }
  // A damaged copy is not sent, and the recorder's copy, which may be the only sound one, stays.
  t.row.status = to_text(SyncStatus::upload_failed);
  std::shared_ptr<storage::InFlightClaim> claim =
      other_size ? storage::InFlightClaim::take(t.context.sync_state->in_flight, t.row.key())
                 : nullptr;
  if (claim) {
    holds.settled = co_await send_recorders_copy_instead(t, std::move(claim), checked.error());
  } else {
    failed(t.context, t.name(), checked.error(), true);
    holds.settled = FileOutcome::Failed;
  }
  co_return holds;
}

// The row waits only for the recorder to let the file go (and, with a cached copy left by an
// ended process, for its upload): the recorder's copy is deleted once it is known to be the
// row's recording, and a cached copy nobody sends is sent again.
boost::asio::awaitable<FileOutcome> settle_waiting_for_delete(TrackedFile& t) {
  const auto& context = t.context;
  // Read once: a task that ends while the recorder's copy is fetched has sent the recording
  // and left its row as it stays; what was read before that is no longer the row.
  const bool held = t.held();
  const auto cache = co_await what_the_cache_holds(t, held);
  if (cache.settled) co_return *cache.settled;

  // What the recorder holds.
  auto compared =
      co_await compare_recorder_copy(context, t.pass, t.file, t.row, t.completed, t.total);
  switch (compared.verdict) {
    case RecorderCopy::same:
      break;
    case RecorderCopy::other:
      if (!listing_is_the_recorders(context)) {
        co_return held_by_another_row(context, t.name(), t.row.status);
      }
      co_return co_await take_new_recording(context, t.pass, t.file, t.row, t.files, cache.checked);
    case RecorderCopy::unknown:
      // Deleting what may be a new recording could lose it: it stays for a later pass.
      co_return skip(context, t.name(), t.row.status);
  }
  if (held) {
    (void)co_await retry_device_delete(context, t.pass, t.file, t.row);
    co_return FileOutcome::Skipped;
  }
  if (!cache.copy && !t.row.session_id) {
    // Neither a local copy nor a session: the recorder's copy is the only one. Forget the row
    // and fetch the file again instead of deleting it.
    TAVIO_WARN(kDedupTarget,
               "[bulk_download] {} is tracked as {} but its cached copy is gone \u2014 "
               "fetching it again from the device",
               redacted_file_name(t.name()), t.row.status);
    auto store = co_await context.sync_state->storage.lock();
    (void)store->delete_record(t.row.key());
    co_return FileOutcome::NotTracked;
  }
  bool copy_checked = cache.checked;
  if (cache.copy && !copy_checked) {
    if (!co_await sound_cached_copy(context, t.pass, t.file, t.row, t.files,
                                    std::move(compared.fetched), t.completed, t.total)) {
      co_return FileOutcome::Failed;
    }
    copy_checked = true;
  }
  // A copy waiting to be sent needs its key after a forget: without it kept, the recorder's copy
  // stays until the upload.
  const bool may_delete =
      !cache.copy || t.row.recording_key_id ||
      key_kept_for(*context.sync_state, key_to_keep(context.recording_key), std::nullopt);
  const bool deleted =
      may_delete ? co_await retry_device_delete(context, t.pass, t.file, t.row) : false;
  if (!cache.copy) {
    // Uploaded earlier; the row only waited for the recorder to let the file go.
    if (deleted) {
      auto store = co_await context.sync_state->storage.lock();
      (void)store->delete_record(t.row.key());
    }
    co_return FileOutcome::Skipped;
  }
  // Left by an ended process: nobody will finish it unless it is queued again.
  std::shared_ptr<storage::InFlightClaim> claim =
      storage::InFlightClaim::take(context.sync_state->in_flight, t.row.key());
  if (!claim) co_return FileOutcome::Skipped;
  t.row.status = to_text(deleted ? SyncStatus::downloaded : SyncStatus::device_delete_failed);
  co_return co_await resubmit(context, t.pass, t.file, t.row, t.files, std::move(claim),
                              copy_checked);
}

// The upload failed: the cached copy is sent again, a damaged one replaced by the recorder's.
boost::asio::awaitable<FileOutcome> resend_failed_upload(TrackedFile& t) {
  std::shared_ptr<storage::InFlightClaim> claim =
      storage::InFlightClaim::take(t.context.sync_state->in_flight, t.row.key());
  if (!claim) co_return skip(t.context, t.name(), t.row.status);
  bool copy_checked = false;
  if (cached_copy_exists(t.files.cache_path)) {
    if (cached_copy_of_another_size(t)) {
      auto checked = co_await check_cached_copy(*t.context.sync_state, "bulk_download", t.row,
                                                t.files.cache_path);
      if (!checked) co_return co_await send_recorders_copy_instead(t, claim, checked.error());
    } else if (!co_await sound_cached_copy(t.context, t.pass, t.file, t.row, t.files, std::nullopt,
                                           t.completed, t.total)) {
      // The recorder lists the file: a damaged copy can take the recorder's in its place.
      co_return FileOutcome::Failed;
    }
    copy_checked = true;
  }
  co_return co_await resubmit(t.context, t.pass, t.file, t.row, t.files, std::move(claim),
                              copy_checked);
}

// An interrupted live recording is recovered into its session; one the reconciliation settled
// is interrupted again first, so that it is listed as such until it is recovered.
boost::asio::awaitable<FileOutcome> recover_interrupted(TrackedFile& t) {
  if (settled_by_reconciliation(t.row)) {
    TAVIO_INFO(kDedupTarget,
               "[bulk_download] {} is on the device again after its row was reconciled as "
               "offloaded \u2014 recovering it",
               redacted_file_name(t.name()));
    auto store = co_await t.context.sync_state->storage.lock();
    if (auto reopened =
            store->update_status(t.row.key(), SyncStatus::session_created, std::nullopt);
        !reopened || !*reopened) {
      TAVIO_WARN(kDedupTarget, "[bulk_download] Could not mark {} interrupted again: {}",
                 redacted_file_name(t.name()),
                 reopened ? std::string("row unchanged") : reopened.error().message());
      store.unlock();
      co_return skip(t.context, t.name(), t.row.status);
    }
  }
  co_return co_await recover_live_recording(t.context, t.pass, t.file, t.row.key(),
                                            t.row.session_id, t.completed, t.total);
}

// A row kept apart from this listing's rows is the file's only where the file is shown to be its
// recording; a file that is not is the listing's own recording, and the row stays as it is.
// Nothing is shown for a row that waits to be sent: the file waits on the listing's device.
boost::asio::awaitable<std::expected<void, FileOutcome>> file_is_the_rows_recording(
    TrackedFile& t) {
  switch (what_the_row_says(t.row)) {
    case RowSays::waits_for_delete: {
      auto compared =
          co_await compare_recorder_copy(t.context, t.pass, t.file, t.row, t.completed, t.total);
      if (compared.verdict == RecorderCopy::same) co_return std::expected<void, FileOutcome>{};
      if (compared.verdict == RecorderCopy::unknown) {
        co_return std::unexpected(skip(t.context, t.name(), t.row.status));
      }
      break;
    }
    case RowSays::interrupted_live:
      // Its folder and size were matched before.
      co_return std::expected<void, FileOutcome>{};
    case RowSays::decrypt_failed:
      break;
    case RowSays::upload_failed:
    case RowSays::settled:
      co_return std::unexpected(skip(t.context, t.name(), t.row.status));
  }
  TAVIO_INFO(kDedupTarget,
             "[bulk_download] A file under a name tracked for another listing is another "
             "recording \u2014 downloading it as this listing's own");
  co_return std::unexpected(FileOutcome::NotTracked);
}

}  // namespace

boost::asio::awaitable<FileOutcome> dedup_tracked_file(const BulkRunContext& context,
                                                       ActiveTransfer& pass,
                                                       const DiscoveredFile& file,
                                                       std::uint32_t completed,
                                                       std::uint32_t total) {
  auto found = co_await tracked_row(context, file);
  if (!found) co_return FileOutcome::NotTracked;
  const bool own_listing = listing_is_the_recorders(context) && !found->kept_apart;
  if (is_live_row(found->row) && !live_row_may_be(found->row, file, own_listing)) {
    TAVIO_INFO(kDedupTarget,
               "[bulk_download] A file under a live recording's name is not known to be that "
               "recording (another folder or size, or a listing not known to be its "
               "recorder's) \u2014 taking it as a recording of its own");
    co_return FileOutcome::NotTracked;
  }
  if (own_listing) co_await pin_live_row(context, found->row, file);
  // A row kept apart has its cached copy where its own listing's rows have theirs.
  auto files = found->kept_apart
                   ? recording_files(context.app_data_dir, context.user_id,
                                     found->row.device_serial, file.directory, file.entry.filename)
                   : recording_files(context, file.directory, file.entry.filename);
  // A name the pipeline would refuse is refused there, with its failure.
  if (!files) co_return FileOutcome::NotTracked;
  TrackedFile t{context, pass, file, std::move(found->row), std::move(*files), completed, total};
  if (found->kept_apart) {
    if (auto mine = co_await file_is_the_rows_recording(t); !mine) co_return mine.error();
  }

  // What the cloud holds: a crash between the service's answer and the task's clean-up leaves
  // here only copies of audio the session already has.
  if (audio_in_cloud(t.row) && !t.held()) {
    drop_stale_copies("bulk_download", t.row, t.files.cache_path, t.files.temp_path);
  }
  switch (what_the_row_says(t.row)) {
    case RowSays::waits_for_delete:
      co_return co_await settle_waiting_for_delete(t);
    case RowSays::upload_failed:
      co_return co_await resend_failed_upload(t);
    case RowSays::decrypt_failed:
      co_return co_await drop_decrypt_failed(context, t.name(), t.row, t.files);
    case RowSays::interrupted_live:
      co_return co_await recover_interrupted(t);
    case RowSays::settled:
      break;
  }
  co_return skip(context, t.name(), t.row.status);
}

}  // namespace tavio::app::quorvelle
