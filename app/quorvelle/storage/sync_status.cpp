/*
 * Converts statuses and sources to the text stored in the table and back. Both directions for a
 * status search one table, so they cannot disagree.
 */
#include "app/quorvelle/storage/sync_status.h"

#include <array>
#include <utility>

namespace tavio::app::quorvelle::storage {
namespace {

// The texts must match the CHECK list in the database schema, and a new status needs an entry here
// and a larger size.
constexpr std::array<std::pair<SyncStatus, std::string_view>, 11> kStatuses{{
    {SyncStatus::downloading, "downloading"},
    {SyncStatus::download_failed, "download_failed"},
    {SyncStatus::downloaded, "downloaded"},
    {SyncStatus::decrypt_failed, "decrypt_failed"},
    {SyncStatus::device_delete_pending, "device_delete_pending"},
    {SyncStatus::device_delete_failed, "device_delete_failed"},
    {SyncStatus::session_created, "session_created"},
    {SyncStatus::stopping, "stopping"},
    {SyncStatus::upload_pending, "upload_pending"},
    {SyncStatus::upload_failed, "upload_failed"},
    {SyncStatus::completed, "completed"},
}};

}  // namespace

// A value without an entry gives an empty view.
std::string_view to_text(SyncStatus status) {
  for (const auto& [value, text] : kStatuses)
    if (value == status) return text;
  return {};
}

// Anything but bulk_sync becomes "live_recording", so a third source would need its own case.
std::string_view to_text(SourceType source) {
  return source == SourceType::bulk_sync ? "bulk_sync" : "live_recording";
}

// The match is exact: "Downloaded" gives null.
std::optional<SyncStatus> parse_sync_status(std::string_view text) {
  for (const auto& [value, name] : kStatuses)
    if (name == text) return value;
  return std::nullopt;
}

std::optional<SourceType> parse_source_type(std::string_view text) {
  if (text == "bulk_sync") return SourceType::bulk_sync;
  if (text == "live_recording") return SourceType::live_recording;
  return std::nullopt;
}

}  // namespace tavio::app::quorvelle::storage
