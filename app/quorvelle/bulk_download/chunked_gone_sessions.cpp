/*
 * Matches the user's device_delete_failed rows against one day's session listing and deletes the
 * rows whose session is absent. Absence is the proof, so the caller must pass the complete list
 * from a successful listing; an empty list makes each pending D_SESS row of that day and recorder
 * go. Store errors are logged and do not reach the caller.
 */
#include "app/quorvelle/bulk_download/chunked_gone_sessions.h"

#include <set>

#include "app/quorvelle/bulk_download/chunked_completion.h"
#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kGoneTarget = "app::quorvelle::bulk_download::chunked";

// A row the chunked road made for a session of this day, whose session the listing lacks.
bool names_unlisted_session_of_day(const storage::SyncTrackingRecord& row, const std::string& date,
                                   const std::set<std::string>& listed_names) {
  const std::string prefix = date + "/sess_";
  // The size test refuses a name with no id in it: "2025-01-31/sess_.mp3" has 20 characters,
  // exactly the prefix's 16 plus 4.
  return row.device_filename.starts_with(prefix) && row.device_filename.ends_with(".mp3") &&
         row.device_filename.size() > prefix.size() + 4 &&
         !listed_names.contains(row.device_filename);
}

}  // namespace

boost::asio::awaitable<void> clear_pending_deletes_of_gone_sessions(
    const ChunkedPathContext& context, const std::string& date,
    const std::vector<std::string>& listed_sessions) {
  // A USB volume's listing does not show which recorder it is of, so what it lacks tells nothing.
  if (!context.recorders_listing) co_return;
  // Built with the same key function as the rows themselves, so the names compare equal to a
  // stored device_filename.
  std::set<std::string> listed_names;
  for (const auto& id : listed_sessions) {
    listed_names.insert(chunked_session_key(context, date, id).device_filename);
  }
  auto store = co_await context.sync_state->storage.lock();
  auto rows = store->list_by_status(context.user_id, storage::SyncStatus::device_delete_failed);
  if (!rows) {
    TAVIO_WARN(kGoneTarget, "[bulk_download/chunked] Pending D_SESS lookup for {} failed: {}", date,
               rows.error().message());
    co_return;
  }
  // The lookup is by user and status, so rows of other recorders, days and sources can come back
  // too and are passed over here.
  for (const auto& row : *rows) {
    if (row.device_serial != context.device_serial ||
        row.source_type != storage::to_text(storage::SourceType::bulk_sync) ||
        row.error_reason != kDeleteSessionPending ||
        !names_unlisted_session_of_day(row, date, listed_names)) {
      continue;
    }
    auto gone = store->delete_record(row.key());
    if (!gone) {
      TAVIO_WARN(kGoneTarget, "[bulk_download/chunked] Failed to clear tracking row for {}: {}",
                 redacted_file_name(row.device_filename), gone.error().message());
      continue;
    }
    TAVIO_INFO(kGoneTarget,
               "[bulk_download/chunked] Cleared tracking row for {}: uploaded, and no longer on "
               "the recorder (its D_SESS answer was lost)",
               redacted_file_name(row.device_filename));
  }
}

}  // namespace tavio::app::quorvelle
