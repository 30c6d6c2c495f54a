#include "app/quorvelle/bulk_download/live_recovery.h"

#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/download_loop.h"
#include "app/quorvelle/bulk_download/pipeline.h"
#include "app/quorvelle/bulk_download/recording_key_choice.h"
#include "app/quorvelle/bulk_download/reselect.h"
#include "app/quorvelle/bulk_download/size_check.h"
#include "app/quorvelle/bulk_download/whole_file_steps.h"
#include "app/quorvelle/filename.h"
#include "app/quorvelle/storage/kept_keys.h"
#include "app/utils/timezone.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kLiveRecoveryTarget = "app::quorvelle::bulk_download::live_recovery";
constexpr std::uint32_t kMaxAttempts = 3;
constexpr auto kRecoveryRetryPause = std::chrono::seconds(2);

struct Attempt {
  const BulkRunContext& context;
  ActiveTransfer& pass;
  const DiscoveredFile& file;
  const storage::SyncTrackingKey& row;
  const std::optional<std::string>& session_id;
  std::uint32_t completed;
  std::uint32_t total;
};

boost::asio::awaitable<std::expected<PipelineDone, BulkSyncError>> attempt_live_recovery(
    Attempt a) {
  const auto& context = a.context;
  const auto& name = a.file.entry.filename;
  const auto& dir = a.file.directory;
  const std::string method(transport_text(a.pass.kind));
  // Kept where the row's other readers (the retry from the cache) look for it: under the row's
  // serial, which on a USB volume is not the run's.
  auto files =
      recording_files(context.app_data_dir, context.user_id, a.row.device_serial, dir, name);
  if (!files) co_return std::unexpected(files.error());
  {
    std::error_code ec;
    std::filesystem::create_directories(files->cache_path.parent_path(), ec);
    if (ec) co_return std::unexpected(BulkSyncError::from_io(ec));
  }
  const auto& target = files->cache_path;
  auto cell = std::make_shared<std::atomic<std::uint64_t>>(a.file.entry.size);
  DownloadRequest download{dir,         name,    target, method, a.file.entry.size,
                           a.completed, a.total, cell};
  if (auto fetched = co_await download_with_watchdog(context, a.pass, std::move(download));
      !fetched) {
    co_return std::unexpected(fetched.error());
  }
  std::error_code size_error;
  auto local_size = std::filesystem::file_size(target, size_error);
  if (size_error) local_size = 0;
  const std::uint64_t expected = a.file.entry.size != 0 ? a.file.entry.size : cell->load();
  if (auto sized = co_await verify_download_size(target, name, local_size, expected); !sized) {
    co_return std::unexpected(sized.error());
  }
  auto flushing = start_flush(context, target);
  auto decrypted = co_await decrypt_on_pool(target, files->temp_path, context.recording_key, name);
  if (!decrypted) {
    (void)co_await finish_flush(std::move(flushing));
    if (decrypted.error().kind() == BulkSyncError::Kind::transfer) {
      co_return std::unexpected(decrypted.error());
    }
    TAVIO_WARN(kLiveRecoveryTarget,
               "[bulk_download] Live recovery decrypt failed for {} (device file preserved): {}",
               redacted_file_name(name), loggable(decrypted.error()));
    if (auto ec = remove_quietly(target); ec && ec != std::errc::no_such_file_or_directory) {
      TAVIO_WARN(kLiveRecoveryTarget, "[bulk_download] Failed to purge stale recovery blob {}: {}",
                 redacted_file_name(target.string()), ec.message());
    }
    co_return std::unexpected(decrypted.error());
  }
  TempFileGuard guard(*decrypted);

  // As on the pipeline: the recorder's copy goes only after this one is durable.
  if (auto durable = co_await finish_flush(std::move(flushing)); !durable) {
    co_return std::unexpected(BulkSyncError::from_io(durable.error()));
  }
  // Held from before the row says "downloaded": a retry that reads the row then sees it held.
  std::shared_ptr<storage::InFlightClaim> claim =
      storage::InFlightClaim::take(context.sync_state->in_flight, a.row);
  // As on the pipeline, the row names the key its copy decrypts with after a forget, and the
  // recorder's copy stays until the upload when that key could not be kept.
  const auto secret = key_to_keep(context.recording_key);
  std::optional<std::string> kept_key_id;
  {
    RecordWithKeyId update = [&](storage::SyncStorage& store,
                                 const std::optional<std::string>& key_id)
        -> storage::SyncStorage::Result<std::int64_t> {
      kept_key_id = key_id;
      auto changed = store.update_live_recording_download(
          a.row, dir, target.string(), storage::SyncStatus::downloaded,
          static_cast<std::int64_t>(local_size), key_id);
      if (!changed) return std::unexpected(changed.error());
      return *changed ? 1 : 0;
    };
    auto updated = co_await record_with_kept_key(*context.sync_state, secret, std::move(update),
                                                 context.kept_keys.get());
    if (!updated) co_return std::unexpected(BulkSyncError::from_db(updated.error()));
  }
  std::optional<std::string> kept_on_recorder;
  if (!key_kept_for(*context.sync_state, secret, kept_key_id)) {
    TAVIO_WARN(kLiveRecoveryTarget,
               "[bulk_download] Live recording {} stays on the device: its key could not be kept",
               redacted_file_name(name));
    kept_on_recorder = std::string(kKeyNotKept);
  } else {
    auto transfer = a.pass.transfer;
    auto deleted = co_await transfer->delete_file(dir, name);
    if (!deleted) {
      TAVIO_WARN(kLiveRecoveryTarget,
                 "[bulk_download] Failed to delete live recording {} from device: {}",
                 redacted_file_name(name), loggable_text(deleted.error().display()));
      kept_on_recorder = deleted.error().display();
    }
  }
  if (kept_on_recorder) {
    auto store = co_await context.sync_state->storage.lock();
    (void)store->update_status(a.row, storage::SyncStatus::device_delete_failed, kept_on_recorder);
  }
  emit_event(
      context.events, kFileDownloadedEvent,
      to_json(FileDownloadedPayload{name, local_size, !kept_on_recorder, std::nullopt, method}));

  WholeFileTask task{
      BulkCompletionContext{"live_recovery", a.row, name, target, std::nullopt, context.sync_state},
      std::move(guard),
      parse_recording_timestamp(name),
      detect_timezone(),
      a.session_id,
      true,
      claim};
  auto submitted = co_await submit_whole_file(context.engine, context.user_id, std::move(task),
                                              a.pass.cancel_token);
  if (!submitted) {
    // The cached copy may be the only one left: keep it for a retry instead of fetching again.
    const auto message = submitted.error().text();
    auto store = co_await context.sync_state->storage.lock();
    (void)store->update_status(a.row, storage::SyncStatus::upload_failed, message);
    claim.reset();
    co_return PipelineDone{false, message};
  }
  emit_event(context.events, kLiveRecordingRecoveredEvent,
             live_recording_recovered_payload(name, a.session_id));
  co_return PipelineDone{};
}

void report_recovery_failure(const BulkRunContext& context, const std::string& name,
                             std::string error) {
  emit_event(context.events, kFileFailedEvent,
             to_json(FileFailedPayload{name, std::move(error), true}));
}

}  // namespace

boost::asio::awaitable<FileOutcome> recover_live_recording(
    const BulkRunContext& context, ActiveTransfer& pass, const DiscoveredFile& file,
    storage::SyncTrackingKey row, std::optional<std::string> session_id, std::uint32_t completed,
    std::uint32_t total) {
  const auto& name = file.entry.filename;
  TAVIO_INFO(kLiveRecoveryTarget, "[bulk_download] Recovering live recording {} (session: {})",
             redacted_file_name(name),
             session_id ? "Some(" + debug_quoted(*session_id) + ")" : std::string("None"));
  std::uint32_t attempt = 0;
  while (true) {
    auto result = co_await attempt_live_recovery(
        Attempt{context, pass, file, row, session_id, completed, total});
    if (result && result->submitted) co_return FileOutcome::Downloaded;
    if (result) {
      TAVIO_WARN(kLiveRecoveryTarget, "[bulk_download] Live recording recovery failed for {}: {}",
                 redacted_file_name(name), result->submit_error);
      report_recovery_failure(
          context, name,
          BulkSyncError(BulkSyncError::Kind::transfer, result->submit_error).display());
      co_return FileOutcome::Failed;
    }
    const auto& error = result.error();
    const auto kind = error.kind();
    auto files = recording_files(context.app_data_dir, context.user_id, row.device_serial,
                                 file.directory, name);
    if (kind == BulkSyncError::Kind::transport_changed) {
      if (files) (void)remove_quietly(files->cache_path);
      if (!co_await reselect_transport(pass, context, name)) co_return FileOutcome::Failed;
      if (pass.cancel_token.is_cancelled()) co_return FileOutcome::Cancelled;
      attempt = 0;
      continue;
    }
    if (kind == BulkSyncError::Kind::cancelled) {
      TAVIO_INFO(kLiveRecoveryTarget, "[bulk_download] Cancelled during recovery of {}",
                 redacted_file_name(name));
      co_return FileOutcome::Cancelled;
    }
    const bool retryable =
        kind == BulkSyncError::Kind::ble || kind == BulkSyncError::Kind::transfer;
    if (retryable && attempt <= 1) {
      if (pass.cancel_token.is_cancelled()) co_return FileOutcome::Cancelled;
      ++attempt;
      TAVIO_WARN(kLiveRecoveryTarget,
                 "[bulk_download] Live recovery transfer failed for {} (attempt {}/{}): {}",
                 redacted_file_name(name), attempt, kMaxAttempts, loggable(error));
      if (files) (void)remove_quietly(files->cache_path);
      co_await runtime::sleep(kRecoveryRetryPause);
      continue;
    }
    TAVIO_WARN(kLiveRecoveryTarget, "[bulk_download] Live recording recovery failed for {}: {}",
               redacted_file_name(name), loggable(error));
    report_recovery_failure(context, name, error.display());
    co_return FileOutcome::Failed;
  }
}

}  // namespace tavio::app::quorvelle
