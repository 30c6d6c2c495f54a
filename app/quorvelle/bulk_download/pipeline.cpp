#include "app/quorvelle/bulk_download/pipeline.h"

#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/download_loop.h"
#include "app/quorvelle/bulk_download/following_digest.h"
#include "app/quorvelle/bulk_download/recording_key_choice.h"
#include "app/quorvelle/bulk_download/size_check.h"
#include "app/quorvelle/bulk_download/whole_file_steps.h"
#include "app/quorvelle/filename.h"
#include "app/quorvelle/storage/kept_keys.h"
#include "app/utils/timezone.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kPipelineTarget = "app::quorvelle::bulk_download::pipeline";

std::uint64_t size_on_disk(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

boost::asio::awaitable<std::expected<PipelineDone, BulkSyncError>> run_file_pipeline(
    const BulkRunContext& context, ActiveTransfer& pass, FilePipelineRequest request) {
  const auto& name = request.entry.filename;
  const auto& dir = request.directory;
  const auto position = request.index + 1;
  TAVIO_INFO(kPipelineTarget, "[bulk_download] Starting file {}/{}: dir={}, file={}, size={}",
             position, request.total, dir, redacted_file_name(name), request.entry.size);

  auto files = recording_files(context, dir, name);
  if (!files) co_return std::unexpected(files.error());
  {
    std::error_code ec;
    std::filesystem::create_directories(files->cache_path.parent_path(), ec);
    if (ec) co_return std::unexpected(BulkSyncError::from_io(ec));
  }
  const auto& cache_path = files->cache_path;

  // A transfer that comes after a switch learns the size the recorder announced before it.
  const std::uint64_t known_size =
      request.entry.size != 0
          ? request.entry.size
          : (request.expected_size_cell ? request.expected_size_cell->load() : 0);
  DownloadRequest download{dir,        name,          cache_path,    request.transfer_method,
                           known_size, request.index, request.total, request.expected_size_cell};
  // What tells this recording from a later one of the same name and size (without it the row
  // falls back to the size alone): hashed as the transfer writes it, beside the transfer.
  auto digesting = FollowingDigest::start(context, cache_path);
  if (auto fetched = co_await download_with_watchdog(context, pass, std::move(download));
      !fetched) {
    co_return std::unexpected(fetched.error());
  }
  digesting.download_committed();
  const auto local_size = size_on_disk(cache_path);
  TAVIO_INFO(kPipelineTarget, "[bulk_download] Downloaded {}/{}: {} ({} bytes) \u2192 {}", position,
             request.total, redacted_file_name(name), local_size,
             redacted_file_name(cache_path.string()));
  const std::uint64_t expected =
      request.entry.size != 0
          ? request.entry.size
          : (request.expected_size_cell ? request.expected_size_cell->load() : 0);
  if (auto sized = co_await verify_download_size(cache_path, name, local_size, expected); !sized) {
    co_return std::unexpected(sized.error());
  }

  const auto recording_timestamp = parse_recording_timestamp(name);
  auto flushing = start_flush(context, cache_path);
  auto decrypted =
      co_await decrypt_on_pool(cache_path, files->temp_path, context.recording_key, name);
  if (!decrypted) {
    (void)co_await finish_flush(std::move(flushing));
    (void)co_await digesting.finish();
    if (decrypted.error().kind() == BulkSyncError::Kind::transfer) {
      co_return std::unexpected(decrypted.error());  // the job itself failed: nothing to purge
    }
    TAVIO_WARN(kPipelineTarget,
               "[bulk_download] Decryption failed for {} (device file preserved): {}",
               redacted_file_name(name), loggable(decrypted.error()));
    if (auto ec = remove_quietly(cache_path); ec && ec != std::errc::no_such_file_or_directory) {
      TAVIO_WARN(kPipelineTarget, "[bulk_download] Failed to purge stale encrypted blob {}: {}",
                 redacted_file_name(cache_path.string()), ec.message());
    }
    co_return std::unexpected(decrypted.error());
  }
  TempFileGuard guard(*decrypted);

  // The recorder's copy may go only once this copy survives a power cut.
  auto digest = co_await digesting.finish();
  if (auto durable = co_await finish_flush(std::move(flushing)); !durable) {
    TAVIO_WARN(kPipelineTarget, "[bulk_download] Failed to flush {} to disk: {}",
               redacted_file_name(name), durable.error().message());
    co_return std::unexpected(BulkSyncError::from_io(durable.error()));
  }
  storage::DownloadedCopy copy;
  if (digest) {
    copy.file_sha256 = std::move(*digest);
  } else {
    TAVIO_WARN(kPipelineTarget, "[bulk_download] Could not take the digest of {}",
               redacted_file_name(name));
  }
  // Held from before the row says "downloaded": a retry that reads the row then sees it held.
  std::shared_ptr<storage::InFlightClaim> claim =
      storage::InFlightClaim::take(context.sync_state->in_flight, files->key);
  // The row names the key it was downloaded under, so that a forget of the recorder (which
  // deletes its binding code) leaves the cached copy decryptable.
  const auto secret = key_to_keep(context.recording_key);
  {
    // "downloaded" is written only once the recorder let the file go, so that a row that says
    // it knows the recorder's copy is gone: an end before the delete leaves it waiting for one.
    copy.error_reason = std::string(storage::kRecorderCopyNotYetDeleted);
    RecordWithKeyId insert = [&](storage::SyncStorage& store,
                                 const std::optional<std::string>& key_id) {
      copy.recording_key_id = key_id;
      return store.insert_bulk_sync_record(
          files->key, dir, cache_path.string(), storage::SyncStatus::device_delete_failed,
          static_cast<std::int64_t>(local_size), recording_timestamp, copy);
    };
    auto inserted = co_await record_with_kept_key(*context.sync_state, secret, std::move(insert),
                                                  context.kept_keys.get());
    if (!inserted) co_return std::unexpected(BulkSyncError::from_db(inserted.error()));
  }
  // Without its key kept the cached copy may not decrypt after a forget: the recorder's copy
  // stays until the upload.
  std::optional<std::string> kept_on_recorder;
  if (!key_kept_for(*context.sync_state, secret, copy.recording_key_id)) {
    TAVIO_WARN(kPipelineTarget, "[bulk_download] {} stays on the device: its key could not be kept",
               redacted_file_name(name));
    kept_on_recorder = std::string(kKeyNotKept);
  } else {
    auto transfer = pass.transfer;
    auto deleted = co_await transfer->delete_file(dir, name);
    if (!deleted) {
      TAVIO_WARN(kPipelineTarget, "[bulk_download] Failed to delete {} from device: {}",
                 redacted_file_name(name), loggable_text(deleted.error().display()));
      kept_on_recorder = deleted.error().display();
    }
  }
  {
    auto store = co_await context.sync_state->storage.lock();
    auto marked = kept_on_recorder
                      ? store->update_status(files->key, storage::SyncStatus::device_delete_failed,
                                             kept_on_recorder)
                      : store->update_status(files->key, storage::SyncStatus::downloaded,
                                             std::nullopt);
    if (!marked) {
      TAVIO_WARN(kPipelineTarget, "[bulk_download] Failed to update tracking status for {}: {}",
                 redacted_file_name(name), marked.error().message());
    }
  }
  emit_event(context.events, kFileDownloadedEvent,
             to_json(FileDownloadedPayload{name, local_size, !kept_on_recorder, recording_timestamp,
                                           request.transfer_method}));

  WholeFileTask task{BulkCompletionContext{"bulk_download", files->key, name, cache_path,
                                           std::nullopt, context.sync_state},
                     std::move(guard),
                     recording_timestamp,
                     detect_timezone(),
                     std::nullopt,
                     false,
                     claim};
  auto submitted = co_await submit_whole_file(context.engine, context.user_id, std::move(task),
                                              pass.cancel_token);
  if (!submitted) {
    const auto message = submitted.error().text();
    TAVIO_WARN(kPipelineTarget, "[bulk_download] Failed to submit {} to session engine: {}",
               redacted_file_name(name), message);
    // The cached copy may be the only one left: the row points a later retry at it.
    auto store = co_await context.sync_state->storage.lock();
    (void)store->update_status(files->key, storage::SyncStatus::upload_failed, message);
    claim.reset();
    co_return PipelineDone{false, message};
  }
  TAVIO_INFO(kPipelineTarget,
             "[bulk_download] Pipeline complete for {}/{}: {} \u2014 submitted to engine", position,
             request.total, redacted_file_name(name));
  co_return PipelineDone{};
}

}  // namespace tavio::app::quorvelle
