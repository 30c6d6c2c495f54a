#pragma once
// The text value sets of a tracking row's `status` and `source_type` columns.

#include <optional>
#include <string_view>

namespace tavio::app::quorvelle::storage {

// In the order of the schema's CHECK list.
enum class SyncStatus {
  downloading,
  download_failed,
  downloaded,
  decrypt_failed,
  device_delete_pending,
  device_delete_failed,
  session_created,
  stopping,
  upload_pending,
  upload_failed,
  completed,
};

enum class SourceType { bulk_sync, live_recording };

// The reason of a row whose recording's audio the service answered (with the row's session set):
// the row only waits for the recorder's copy to go, and no write of the store makes it sendable
// again.
inline constexpr std::string_view kUploadedRecorderCopyUnconfirmed =
    "uploaded; the recorder's copy is not confirmed deleted";

// The reason of a bulk row from its download until the recorder lets the file go: only a row
// that says "downloaded" knows the program deleted the recorder's copy.
inline constexpr std::string_view kRecorderCopyNotYetDeleted =
    "downloaded; the recorder's copy is not deleted yet";

// The reason of a live row the reconciliation took for offloaded elsewhere because the recorder's
// listing lacked its file: an assumption, so its session is still listed as interrupted.
inline constexpr std::string_view kOrphanReconciledReason = "orphan_reconciled_external_offload";

std::string_view to_text(SyncStatus status);
std::string_view to_text(SourceType source);
std::optional<SyncStatus> parse_sync_status(std::string_view text);
std::optional<SourceType> parse_source_type(std::string_view text);

}  // namespace tavio::app::quorvelle::storage
