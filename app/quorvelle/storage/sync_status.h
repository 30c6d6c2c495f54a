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

std::string_view to_text(SyncStatus status);
std::string_view to_text(SourceType source);
std::optional<SyncStatus> parse_sync_status(std::string_view text);
std::optional<SourceType> parse_source_type(std::string_view text);

}  // namespace tavio::app::quorvelle::storage
