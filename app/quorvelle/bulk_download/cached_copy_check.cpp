/*
 * Compares a cached recording with its row in two stages: a blocking function reads the file and
 * returns findings without touching the store, then a coroutine acts on them. Either the copy
 * passes, with a newly taken digest kept if the row had none, or the reason is logged, stored with
 * the failed status and returned as the error.
 */
#include "app/quorvelle/bulk_download/cached_copy_check.h"

#include <fmt/format.h>

#include "app/quorvelle/file_digest.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kCachedCopyTarget = "app::quorvelle::bulk_download";

// A row written before the store kept the fact says so only in the reason this check gave it.
std::string_view what_the_user_can_do(const storage::SyncTrackingRecord& row) {
  // The reason is matched by its ending, so the mismatch texts below must keep this suffix last
  // for a later check to recognise it.
  const bool deleted = row.recorder_copy_known_gone() ||
                       (row.error_reason && row.error_reason->ends_with(kRecordersCopyDeleted));
  return deleted ? kRecordersCopyDeleted : kSendTheRecordersCopy;
}

}  // namespace

CachedCopyFindings examine_cached_copy(const std::filesystem::path& copy,
                                       const storage::SyncTrackingRecord& row) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(copy, ec);
  if (ec) return {"Cached copy cannot be read: " + ec.message(), std::nullopt};
  // Size goes first because it needs no read of the contents: 900 bytes against a recorded 1000
  // fails before any hashing. A row without a size skips this.
  if (row.file_size_bytes && static_cast<std::uint64_t>(*row.file_size_bytes) != size) {
    return {fmt::format("Cached copy is {} bytes where {} were downloaded{}", size,
                        *row.file_size_bytes, what_the_user_can_do(row)),
            std::nullopt};
  }
  auto digest = file_sha256(copy);
  if (!digest) return {"Cached copy cannot be read: " + digest.error().message(), std::nullopt};
  if (!row.file_sha256) return {std::nullopt, std::move(*digest)};
  if (*digest != *row.file_sha256) {
    return {"Cached copy differs from what was downloaded" +
                std::string(what_the_user_can_do(row)),
            std::nullopt};
  }
  return {};
}

boost::asio::awaitable<std::expected<void, BulkSyncError>> check_cached_copy(
    QuorvelleSyncState& state, std::string_view label, storage::SyncTrackingRecord& row,
    const std::filesystem::path& copy) {
  // Named: g++ 12 destroys a temporary inside a co_await twice.
  auto check = [copy, row] { return examine_cached_copy(copy, row); };
  auto checked = co_await runtime::Runtime::current()->spawn_blocking(std::move(check));
  std::optional<std::string> reason;
  if (!checked) {
    // A check that could not run counts as a failed one, so the row is marked then too.
    reason = "Cached copy could not be checked: " + checked.error().message;
  } else {
    reason = std::move(checked->mismatch);
  }
  if (!reason) {
    if (checked->digest_taken) {
      auto store = co_await state.storage.lock();
      // A failed write only warns: the copy still passes, and `row` carries the digest regardless.
      if (auto kept = store->set_missing_file_sha256(row.key(), *checked->digest_taken); !kept) {
        TAVIO_WARN(kCachedCopyTarget, "[{}] Could not keep the digest of {}: {}", label,
                   redacted_file_name(row.device_filename), kept.error().message());
      }
      row.file_sha256 = std::move(checked->digest_taken);
    }
    co_return std::expected<void, BulkSyncError>{};
  }
  TAVIO_WARN(kCachedCopyTarget, "[{}] {} not sent: {}", label,
             redacted_file_name(row.device_filename), *reason);
  {
    // Only the store changes here; the caller's `row` keeps its earlier status and reason.
    auto store = co_await state.storage.lock();
    (void)store->update_status(row.key(), storage::SyncStatus::upload_failed, *reason);
  }
  co_return std::unexpected(BulkSyncError(BulkSyncError::Kind::io, *reason));
}

}  // namespace tavio::app::quorvelle
