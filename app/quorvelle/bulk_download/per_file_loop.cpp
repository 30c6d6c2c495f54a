#include "app/quorvelle/bulk_download/per_file_loop.h"

#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/dedup.h"
#include "app/quorvelle/bulk_download/helpers.h"
#include "app/quorvelle/bulk_download/pipeline.h"
#include "app/quorvelle/bulk_download/reselect.h"
#include "app/quorvelle/bulk_download/whole_file_steps.h"
#include "app/quorvelle/transfer/transfer_error.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "runtime/time.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kPerFileLoopTarget = "app::quorvelle::bulk_download::orchestrator";
constexpr std::uint32_t kMaxTransferAttempts = 3;
constexpr auto kPerFileRetryPause = std::chrono::seconds(2);

enum class Result { downloaded, failed, decrypt_failed, unsyncable, cancelled, disconnected };

bool lost_the_recorder(const BulkSyncError& error) {
  return error.kind() == BulkSyncError::Kind::transfer &&
         error.text() == TransferError::not_connected().display();
}

// The file's final failure: its row and the UI learn it.
boost::asio::awaitable<Result> final_failure(const BulkRunContext& context,
                                             const DiscoveredFile& file,
                                             const BulkSyncError& error) {
  const auto& name = file.entry.filename;
  TAVIO_WARN(kPerFileLoopTarget, "[bulk_download] Failed to process {}: {}",
             redacted_file_name(name), loggable(error));
  const bool decrypt = error.kind() == BulkSyncError::Kind::decryption_failed;
  const auto status =
      decrypt ? storage::SyncStatus::decrypt_failed : storage::SyncStatus::download_failed;
  if (auto files = recording_files(context, file.directory, name)) {
    auto store = co_await context.sync_state->storage.lock();
    // The pipeline writes its row only once the recording is decrypted, so a failure before
    // that has none yet: the failure gets one, which the next pass clears before it fetches
    // the file again.
    auto updated = store->update_status(files->key, status, error.display());
    if (updated && !*updated) {
      auto inserted =
          store->insert_bulk_sync_record(files->key, file.directory, files->cache_path.string(),
                                         status, std::nullopt, std::nullopt);
      if (inserted) (void)store->update_status(files->key, status, error.display());
    }
  }
  emit_event(context.events, kFileFailedEvent,
             to_json(FileFailedPayload{name, error.display(), true}));
  co_return decrypt ? Result::decrypt_failed : Result::failed;
}

boost::asio::awaitable<Result> download_file(ActiveTransfer& pass, const BulkRunContext& context,
                                             const DiscoveredFile& file, std::uint32_t completed,
                                             std::uint32_t total) {
  const auto& name = file.entry.filename;
  // A name the recorder's ASCII commands cannot carry fails the same way on every try: it is
  // not fetched, and the UI learns that trying again will not help.
  if (auto valid = validate_device_file(file.directory, name); !valid) {
    TAVIO_WARN(kPerFileLoopTarget, "[bulk_download] Not fetching {}: its name cannot be synced",
               redacted_file_name(name));
    emit_event(context.events, kFileFailedEvent,
               to_json(FileFailedPayload{name, valid.error().display(), false}));
    co_return Result::unsyncable;
  }
  std::uint32_t attempt = 0;
  auto cell = std::make_shared<std::atomic<std::uint64_t>>(file.entry.size);
  while (true) {
    FilePipelineRequest request{
        file.directory, std::string(transport_text(pass.kind)), file.entry, completed, total, cell};
    auto result = co_await run_file_pipeline(context, pass, std::move(request));
    if (result && result->submitted) co_return Result::downloaded;
    if (result) {
      // Kept in the cache with its row "upload_failed": fetching again could not find it.
      TAVIO_WARN(kPerFileLoopTarget, "[bulk_download] Failed to process {}: {}",
                 redacted_file_name(name), loggable_text(result->submit_error));
      emit_event(
          context.events, kFileFailedEvent,
          to_json(FileFailedPayload{
              name, BulkSyncError(BulkSyncError::Kind::transfer, result->submit_error).display(),
              true}));
      co_return Result::failed;
    }
    const auto& error = result.error();
    const auto kind = error.kind();
    auto files = recording_files(context, file.directory, name);
    if (kind == BulkSyncError::Kind::cancelled) {
      TAVIO_INFO(kPerFileLoopTarget, "[bulk_download] Cancelled during {}",
                 redacted_file_name(name));
      co_return Result::cancelled;
    }
    if (kind == BulkSyncError::Kind::transport_changed) {
      if (files) (void)remove_quietly(files->cache_path);
      if (!co_await reselect_transport(pass, context, name)) co_return Result::failed;
      if (pass.cancel_token.is_cancelled()) co_return Result::cancelled;
      // The cell keeps the size the recorder announced on the old transport: a Bluetooth LE
      // listing gives none, and the new transport's read is checked against it.
      attempt = 0;
      continue;
    }
    const bool retryable =
        kind == BulkSyncError::Kind::ble || kind == BulkSyncError::Kind::transfer;
    if (retryable && attempt <= 1) {
      if (pass.cancel_token.is_cancelled()) co_return Result::cancelled;
      ++attempt;
      TAVIO_WARN(kPerFileLoopTarget, "[bulk_download] Transfer failed for {} (attempt {}/{}): {}",
                 redacted_file_name(name), attempt, kMaxTransferAttempts, loggable(error));
      if (files) (void)remove_quietly(files->cache_path);
      co_await runtime::sleep(kPerFileRetryPause);
      continue;
    }
    auto outcome = co_await final_failure(context, file, error);
    if (lost_the_recorder(error) && !pass.cancel_token.is_cancelled()) {
      co_return Result::disconnected;
    }
    co_return outcome;
  }
}

}  // namespace

boost::asio::awaitable<void> process_discovered_files(ActiveTransfer& pass,
                                                      const BulkRunContext& context,
                                                      const std::vector<DiscoveredFile>& files) {
  const auto total = static_cast<std::uint32_t>(files.size());
  for (const auto& file : files) {
    if (pass.cancel_token.is_cancelled()) {
      pass.reason = current_cancel_reason(*context.handle);
      co_return;
    }
    const std::uint32_t completed = pass.downloaded + pass.skipped + pass.failed;
    const auto settled = co_await dedup_tracked_file(context, pass, file, completed, total);
    switch (settled) {
      case FileOutcome::Downloaded:
        ++pass.downloaded;
        continue;
      case FileOutcome::Skipped:
        ++pass.skipped;
        continue;
      case FileOutcome::Failed:
        ++pass.failed;
        continue;
      case FileOutcome::Cancelled:
        pass.reason = current_cancel_reason(*context.handle);
        co_return;
      case FileOutcome::NotTracked:
        break;
    }
    emit_event(context.events, kProgressEvent,
               to_json(BulkDownloadProgressPayload{completed, total, file.entry.filename, 0,
                                                   file.entry.size,
                                                   std::string(transport_text(pass.kind))}));
    switch (co_await download_file(pass, context, file, completed, total)) {
      case Result::downloaded:
        ++pass.downloaded;
        break;
      case Result::failed:
        ++pass.failed;
        break;
      case Result::decrypt_failed:
        ++pass.failed;
        ++pass.decrypt_failed;
        break;
      case Result::unsyncable:
        ++pass.failed;
        ++pass.unsyncable;
        break;
      case Result::cancelled:
        pass.reason = current_cancel_reason(*context.handle);
        co_return;
      case Result::disconnected:
        ++pass.failed;
        TAVIO_WARN(kPerFileLoopTarget,
                   "[bulk_download] Device not connected after {} tries \u2014 ending the pass",
                   kMaxTransferAttempts);
        pass.reason = std::string(kDeviceDisconnectedReason);
        co_return;
    }
  }
}

}  // namespace tavio::app::quorvelle
