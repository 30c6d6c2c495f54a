/*
 * Judges a finished download by two lengths the caller passes in, and deletes the local file when
 * they rule it out. The empty case is tested first, then a mismatch, so each failure has its own
 * message; both return a transfer error and leave the recorder's file alone.
 */
#include "app/quorvelle/bulk_download/size_check.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app::quorvelle {

boost::asio::awaitable<std::expected<void, BulkSyncError>> verify_download_size(
    std::filesystem::path local_path, std::string device_filename, std::uint64_t local_size,
    std::uint64_t expected_size) {
  using Kind = BulkSyncError::Kind;
  // Tested before the mismatch, so 0 of 0 fails too, although an expected size of 0 otherwise
  // means there is nothing to compare with.
  if (local_size == 0) {
    std::error_code ignored;
    std::filesystem::remove(local_path, ignored);
    co_return std::unexpected(BulkSyncError(
        Kind::transfer,
        fmt::format("Downloaded file {} is empty (expected {} bytes) — transport reported success "
                    "but produced zero bytes; will retry",
                    device_filename, expected_size)));
  }
  // A longer file is refused as well: 101 bytes against 100 fails like 99 against 100, while 100
  // against 0 passes.
  if (expected_size != 0 && expected_size != local_size) {
    TAVIO_WARN(
        "app::quorvelle::bulk_download::pipeline",
        "[bulk_download] Size mismatch for {} (actual {} bytes, expected {} bytes) — purging "
        "stale cache and returning retryable error; device file preserved",
        redacted_file_name(device_filename), local_size, expected_size);
    std::error_code ec;
    std::filesystem::remove(local_path, ec);
    // A failed purge is only logged; the caller still gets the size error.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      TAVIO_WARN("app::quorvelle::bulk_download::pipeline",
                 "[bulk_download] Failed to purge truncated blob {}: {}",
                 redacted_file_name(local_path.string()), ec.message());
    }
    co_return std::unexpected(BulkSyncError(
        Kind::transfer, fmt::format("Downloaded file {} is {} bytes but device reported {} bytes — "
                                    "likely silent truncation, will retry",
                                    device_filename, local_size, expected_size)));
  }
  co_return std::expected<void, BulkSyncError>{};
}

}  // namespace tavio::app::quorvelle
