#include "app/quorvelle/bulk_download/retry_failed.h"

#include <algorithm>

#include "app/quorvelle/bulk_download/cached_copy_check.h"
#include "app/quorvelle/bulk_download/resubmit.h"
#include "app/quorvelle/bulk_download/stale_copies.h"
#include "app/quorvelle/storage/kept_keys.h"
#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kRetryFailedTarget = "app::quorvelle::commands";
using storage::SyncStatus;

std::string bare_name(const std::string& device_filename) {
  const auto slash = device_filename.rfind('/');
  return slash == std::string::npos ? device_filename : device_filename.substr(slash + 1);
}

}  // namespace

boost::asio::awaitable<std::expected<std::uint32_t, BulkSyncError>> resubmit_failed_recordings(
    RetryFailedRequest request) {
  if (!request.engine) {
    co_return std::unexpected(
        BulkSyncError(BulkSyncError::Kind::transfer, "Session engine not running"));
  }
  // Audio the service answered before a crash is never sent again: only its copies go.
  co_await drop_stale_copies_of_uploaded(kRetryFailedLabel, request.state, request.app_data_dir,
                                         request.user_id, std::nullopt);
  co_await release_unneeded_keys(*request.state);
  std::vector<storage::SyncTrackingRecord> rows;
  {
    auto store = co_await request.state->storage.lock();
    for (auto status : {SyncStatus::upload_failed, SyncStatus::downloaded}) {
      auto listed = store->list_by_status(request.user_id, status);
      if (!listed) co_return std::unexpected(BulkSyncError::from_db(listed.error()));
      std::ranges::move(*listed, std::back_inserter(rows));
    }
  }
  std::ranges::stable_sort(rows, {}, &storage::SyncTrackingRecord::created_at);

  std::uint32_t queued = 0;
  bool key_resolved = !request.key_source;
  for (auto& row : rows) {
    const auto name = bare_name(row.device_filename);
    std::shared_ptr<storage::InFlightClaim> claim =
        storage::InFlightClaim::take(request.state->in_flight, row.key());
    if (!claim) {
      TAVIO_INFO(kRetryFailedTarget,
                 "[{}] {} is still with the session engine \u2014 not submitted again",
                 kRetryFailedLabel, name);
      continue;
    }
    if (!row.local_encrypted_path || !row.device_directory) {
      TAVIO_WARN(kRetryFailedTarget, "[{}] No encrypted path for record {}", kRetryFailedLabel,
                 name);
      continue;
    }
    auto files = recording_files(request.app_data_dir, row.user_id, row.device_serial,
                                 *row.device_directory, name);
    if (!files) co_return std::unexpected(files.error());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(files->cache_path, ec)) {
      TAVIO_WARN(kRetryFailedTarget, "[{}] Encrypted file missing: {}", kRetryFailedLabel,
                 redacted_file_name(files->cache_path.string()));
      continue;
    }
    // A damaged copy holds up none of the others: its row says why it is not sent.
    if (auto checked =
            co_await check_cached_copy(*request.state, kRetryFailedLabel, row, files->cache_path);
        !checked) {
      continue;
    }
    if (!key_resolved) {
      auto key = co_await request.key_source();
      if (!key) co_return std::unexpected(key.error());
      request.recording_key = *key;
      key_resolved = true;
    }
    CachedRecording recording{std::string(kRetryFailedLabel),
                              row,
                              name,
                              files->cache_path,
                              files->temp_path,
                              request.state};
    auto submitted =
        co_await resubmit_cached_recording(request.engine, request.user_id, request.recording_key,
                                           std::move(recording), claim, std::nullopt);
    if (!submitted) co_return std::unexpected(submitted.error());
    ++queued;
  }
  co_return queued;
}

}  // namespace tavio::app::quorvelle
