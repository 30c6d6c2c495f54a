/*
 * Lists what the recorder holds for a bulk download pass, then settles stored rows whose files it
 * no longer has. `discover_legacy_files` walks the folders, reports what it leaves alone as
 * events, and drops files whose live recording is still stopping. Its `DiscoveryResult` then goes
 * to `reconcile_orphans`, which treats a missing file as gone only if the listing was complete and
 * is known to be this recorder's. `fully_listed` links the two: a folder that could not be read,
 * or a cancel between folders, clears it and so keeps the rows untouched.
 */
#include "app/quorvelle/bulk_download/discovery.h"

#include <algorithm>
#include <set>

#include "app/quorvelle/bulk_download/events.h"
#include "app/quorvelle/bulk_download/helpers.h"
#include "app/quorvelle/bulk_download/stale_copies.h"
#include "app/quorvelle/bulk_download/whole_file_steps.h"
#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kDiscoveryTarget = "app::quorvelle::bulk_download::discovery";
constexpr std::string_view kHiddenDirectoryReason = "hidden_directory";
constexpr std::string_view kHiddenFileReason = "hidden_file";
using storage::SyncStatus;

// Searches `discovery.files` only. `discover_legacy_files` leaves hidden entries and stopping live
// recordings out of that list, so a row naming one of those counts as not on the recorder.
bool on_recorder(const storage::SyncTrackingRecord& row, const DiscoveryResult& discovery) {
  return std::ranges::any_of(discovery.files, [&row](const DiscoveredFile& file) {
    return storage::names_device_file(row, file.directory, file.entry.filename);
  });
}

// The `error_code` overload does not throw: a path that cannot be examined counts as absent.
bool cached(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

const char* text(bool flag) { return flag ? "true" : "false"; }

}  // namespace

// Recognises the mark `reconcile_orphans` leaves on a live recording. Status alone is not enough,
// since a row can be completed without this reason; the three values must stay in step with what
// is written there.
bool settled_by_reconciliation(const storage::SyncTrackingRecord& row) {
  return row.source_type == to_text(storage::SourceType::live_recording) &&
         row.status == to_text(SyncStatus::completed) &&
         row.error_reason == kOrphanReconciledReason;
}

// Fails only if the folder list itself cannot be had: with the cancel reason, or with
// "discovery_failed". Later trouble, such as one unreadable folder, still returns a result, with
// `fully_listed` false, so callers must check that flag before reading anything into a missing
// file.
boost::asio::awaitable<std::expected<DiscoveryResult, std::string>> discover_legacy_files(
    const BulkRunContext& context, ActiveTransfer& pass) {
  auto transfer = pass.transfer;
  auto listed = co_await run_cancellable(pass.cancel_token, transfer->list_dirs());
  // `listed` has two layers: the outer one is empty when the pass was cancelled, the inner one
  // holds the recorder's error. The outer must be tested first.
  if (!listed) co_return std::unexpected(current_cancel_reason(*context.handle));
  if (!*listed) {
    TAVIO_ERROR(kDiscoveryTarget, "[bulk_download] Failed to list directories: {}",
                loggable_text(listed->error().display()));
    report_usb_access_denied(pass.kind, context.events, context.usb_volume, listed->error());
    co_return std::unexpected(std::string("discovery_failed"));
  }
  DiscoveryResult result;
  // The UI lists every folder and file the recorder has: what a pass leaves alone, it says so.
  for (const auto& dir : **listed) {
    // Hidden folders are reported before the list is moved into `skip_hidden_entry` below;
    // afterwards their names are no longer there to report.
    if (!dir.empty() && dir.front() == '.') {
      emit_event(context.events, kFileSkippedEvent,
                 to_json(FileSkippedPayload{dir, std::string(kHiddenDirectoryReason)}));
    }
  }
  // The count covers the visible folders, including those that are refused or fail to list further
  // down.
  const auto dirs = skip_hidden_entry(std::move(**listed));
  result.directories = static_cast<std::uint32_t>(dirs.size());
  for (const auto& dir : dirs) {
    // A cancel here is not an error: the files gathered so far are returned. With five folders and
    // a cancel after the second, the result holds two folders' files, `directories` is 5 and
    // `fully_listed` is false.
    if (pass.cancel_token.is_cancelled()) {
      result.fully_listed = false;
      break;
    }
    if (auto valid = validate_device_filename(dir); !valid) {
      // The recorder's commands cannot name this folder, so none of its files can be fetched.
      TAVIO_WARN(kDiscoveryTarget,
                 "[bulk_download] Not listing a folder whose name cannot be synced ({} bytes)",
                 dir.size());
      emit_event(context.events, kFileFailedEvent,
                 to_json(FileFailedPayload{dir, valid.error().display(), false}));
      result.fully_listed = false;
      continue;
    }
    auto files = co_await transfer->list_files(dir);
    if (!files) {
      TAVIO_WARN(kDiscoveryTarget, "[bulk_download] Failed to list files in {}: {}", dir,
                 loggable_text(files.error().display()));
      // One failed folder does not end the walk, but its files remain unseen, and their rows must
      // not be taken for orphans.
      result.fully_listed = false;
      continue;
    }
    for (auto& entry : *files) {
      // The empty test comes first because `front()` on an empty string is undefined. An empty
      // name is logged but sends no event, as there is no name to show. Skipping either kind
      // leaves `fully_listed` as it is.
      if (entry.filename.empty() || entry.filename.front() == '.') {
        TAVIO_INFO(kDiscoveryTarget, "[bulk_download] Skipping hidden file '{}/{}'", dir,
                   redacted_file_name(entry.filename));
        if (!entry.filename.empty()) {
          emit_event(context.events, kFileSkippedEvent,
                     to_json(FileSkippedPayload{entry.filename, std::string(kHiddenFileReason)}));
        }
        continue;
      }
      result.files.push_back({dir, std::move(entry)});
    }
  }
  // Taken before the stopping filter: with 10 files of which 2 are still stopping, `raw_count` is
  // 10 and `files` ends with 8.
  result.raw_count = static_cast<std::uint32_t>(result.files.size());

  // Declared outside the block so that the storage guard is released as soon as the query is done,
  // before the filtering and logging.
  std::expected<std::vector<std::string>, storage::DbError> stopping;
  {
    auto store = co_await context.sync_state->storage.lock();
    stopping =
        store->list_stopping_live_recording_filenames(context.user_id, context.device_serial);
  }
  // A failed query does not fail discovery; the list goes on unfiltered.
  if (!stopping) {
    TAVIO_WARN(kDiscoveryTarget,
               "[bulk_download] list_stopping_live_recording_filenames failed: {} \u2014 "
               "discovery will not filter in-flight stops",
               stopping.error().message());
  } else {
    const std::set<std::string> names(stopping->begin(), stopping->end());
    // Matches on file name alone, so the same name in two folders is dropped from both.
    const auto dropped = std::erase_if(result.files, [&names](const DiscoveredFile& file) {
      return names.contains(file.entry.filename);
    });
    if (dropped > 0) {
      TAVIO_INFO(kDiscoveryTarget,
                 "[bulk_download] Filtered {} in-flight stopping live-recording file(s) from "
                 "discovery \u2014 these are owned by online_session and will be cleaned up there",
                 dropped);
    }
  }
  // Built after the filter, so a stopping recording counts as not listed, and so do files of
  // folders that failed. This inner `listed` hides the outer one, whose content was already moved
  // away.
  if (context.compared) {
    // What the recorder no longer lists as it was compared is compared again.
    std::vector<ListedFile> listed;
    listed.reserve(result.files.size());
    for (const auto& file : result.files) {
      listed.push_back({file.directory, file.entry.filename, file.entry.size});
    }
    context.compared->keep_listed(context.user_id, listed);
  }
  TAVIO_INFO(kDiscoveryTarget,
             "[bulk_download] Discovered {} files across {} directories (raw={}, user={}, "
             "device={}, fully_listed={})",
             result.files.size(), result.directories, result.raw_count, context.user_id,
             context.device_serial, text(result.fully_listed));
  co_return result;
}

// Works in two steps: rows whose delete on the recorder failed, then live recordings that have a
// session but whose file is gone. Database errors are at most logged; nothing is returned to the
// caller.
boost::asio::awaitable<void> reconcile_orphans(const BulkRunContext& context,
                                               const ActiveTransfer& pass,
                                               const DiscoveryResult& discovery) {
  const bool cancelled = pass.cancel_token.is_cancelled();
  // A recorder that went away mid-pass was not seen whole, whatever its listing said.
  const bool seen_whole = discovery.fully_listed && pass.reason != "device_disconnected";
  // If one folder of five failed to list, its files would look deleted and their rows would be
  // settled wrongly, so a partial view settles nothing.
  if (!seen_whole || cancelled) {
    TAVIO_INFO(kDiscoveryTarget,
               "[bulk_download] Skipping orphan reconciliation (fully_listed={}, cancelled={})",
               text(seen_whole), text(cancelled));
    co_return;
  }
  const auto& in_flight = context.sync_state->in_flight;
  // A USB volume does not tell whose recorder it is: another recorder's may name its files as
  // this one does, and what it lacks says nothing of this one's rows.
  if (!listing_is_the_recorders(context)) {
    TAVIO_INFO(kDiscoveryTarget,
               "[bulk_download] Skipping orphan reconciliation: the listing is not known to be "
               "of the recorder whose rows it would settle");
    co_return;
  }
  // An unknown serial does not stop the first step, which can still match on the run's serial; the
  // second step needs it.
  const auto recorder = connected_recorder_serial(context.device_manager);
  // A live recording's row is kept under the recorder's own serial, which may not be the run's.
  const auto of_this_recorder = [&](const storage::SyncTrackingRecord& row) {
    return row.device_serial == context.device_serial ||
           (recorder && row.device_serial == *recorder);
  };
  {
    // The block ends this guard before storage is locked again for the second step.
    auto store = co_await context.sync_state->storage.lock();
    auto rows = store->list_by_status(context.user_id, SyncStatus::device_delete_failed);
    if (!rows) {
      TAVIO_WARN(kDiscoveryTarget,
                 "[bulk_download] Failed to query device_delete_failed records: {}",
                 rows.error().message());
    } else {
      for (const auto& row : *rows) {
        if (!of_this_recorder(row) || on_recorder(row, discovery)) continue;
        // A row with a running task is left as it is, for a later pass to settle. Otherwise the
        // copies go before the record: if the record stays, its status is unchanged and a later
        // pass finds it again.
        if (audio_in_cloud(row)) {
          // Its running task settles the row; once none runs, a local copy is only stale.
          if (in_flight->contains(row.key())) continue;
          TAVIO_INFO(kDiscoveryTarget,
                     "[bulk_download] Reconciled orphaned delete: {} no longer on device and "
                     "already uploaded \u2014 dropping its record",
                     redacted_file_name(row.device_filename));
          drop_stale_copies_of("bulk_download", context.app_data_dir, row);
          (void)store->delete_record(row.key());
          continue;
        }
        TAVIO_INFO(kDiscoveryTarget,
                   "[bulk_download] Reconciled orphaned delete: {} no longer on device \u2014 "
                   "clearing device_delete_failed status",
                   redacted_file_name(row.device_filename));
        // Needs a session, no running task and no local copy. A row with a session whose encrypted
        // file still exists goes back to `downloaded`; with that file gone, the row is deleted.
        // Without a session it goes back to `downloaded` whatever is on disk.
        const bool uploaded = row.session_id && !in_flight->contains(row.key()) &&
                              !(row.local_encrypted_path && cached(*row.local_encrypted_path));
        if (uploaded) {
          // Its session is done and its local copies are gone: nothing is left to track.
          (void)store->delete_record(row.key());
        } else {
          (void)store->update_status(row.key(), SyncStatus::downloaded, std::nullopt);
        }
      }
    }
  }
  if (!recorder) {
    TAVIO_INFO(kDiscoveryTarget,
               "[bulk_download] Skipping live-recording reconciliation: the connected recorder's "
               "serial is not known");
    co_return;
  }
  // This guard is held to the end of the function, across all the updates below.
  auto store = co_await context.sync_state->storage.lock();
  auto rows = store->list_by_status(context.user_id, SyncStatus::session_created);
  if (!rows) {
    TAVIO_WARN(kDiscoveryTarget, "[bulk_download] Failed to query session_created records: {}",
               rows.error().message());
    co_return;
  }
  for (const auto& row : *rows) {
    // Stricter than the first step: only the connected recorder's own serial counts, not the
    // run's. Rows of other source types, names starting with "sess_" and files still listed are
    // passed over.
    if (row.device_serial != *recorder ||
        row.source_type != to_text(storage::SourceType::live_recording) ||
        row.device_filename.starts_with("sess_") || on_recorder(row, discovery)) {
      continue;
    }
    TAVIO_INFO(kDiscoveryTarget,
               "[bulk_download] Reconciled orphaned live recording: {} (session_id={}) no longer "
               "on device \u2014 marking completed (assumed externally offloaded, e.g. recovered "
               "via iOS app)",
               redacted_file_name(row.device_filename),
               row.session_id ? "Some(" + debug_quoted(*row.session_id) + ")" : "None");
    // The row is kept rather than deleted, and the reason written here is what
    // `settled_by_reconciliation` looks for.
    auto marked = store->update_status(row.key(), SyncStatus::completed,
                                       std::string(kOrphanReconciledReason));
    // A failed update leaves the row in `session_created`, so a later pass tries it again; the
    // loop goes on with the other rows.
    if (!marked) {
      TAVIO_WARN(kDiscoveryTarget,
                 "[bulk_download] Failed to mark orphaned live recording row {} as completed: {}",
                 redacted_file_name(row.device_filename), marked.error().message());
    }
  }
}

}  // namespace tavio::app::quorvelle
