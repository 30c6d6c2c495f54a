/*
 * Deletes the local copies of recordings whose audio has already been uploaded, without touching
 * their rows in the store. The coroutine picks the rows, a second step works out from each row
 * where its two copies lie, and a third removes them and logs. The picking happens under the
 * storage lock, the deleting after it is released.
 */
#include "app/quorvelle/bulk_download/stale_copies.h"

#include <vector>

#include "app/quorvelle/bulk_download/completion.h"
#include "app/quorvelle/bulk_download/whole_file_steps.h"
#include "base/log.h"
#include "base/redacted_file_name.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kStaleCopiesTarget = "app::quorvelle::bulk_download::stale_copies";

}  // namespace

void drop_stale_copies(std::string_view label, const storage::SyncTrackingRecord& row,
                       const std::filesystem::path& cache_path,
                       const std::optional<std::filesystem::path>& decrypted_path) {
  bool dropped = false;
  // A missing decrypted path becomes a null pointer and an unset cache path arrives empty; both
  // are skipped here, so callers need not filter.
  for (const auto* path : {&cache_path, decrypted_path ? &*decrypted_path : nullptr}) {
    if (path == nullptr || path->empty()) continue;
    std::error_code ec;
    // `remove` answers false with no error code when the file is already gone, so such a copy is
    // neither counted nor warned about.
    if (std::filesystem::remove(*path, ec)) {
      dropped = true;
    } else if (ec) {
      TAVIO_WARN(kStaleCopiesTarget, "[{}] Failed to delete stale copy {}: {}", label,
                 redacted_file_name(path->string()), ec.message());
    }
  }
  // Silent when nothing was removed, so a repeated pass over a row whose copies are gone adds no
  // line.
  if (dropped) {
    TAVIO_INFO(kStaleCopiesTarget,
               "[{}] {} is already in session {} \u2014 dropped its stale local copy, not sending "
               "it again",
               label, redacted_file_name(row.device_filename), row.session_id.value_or(""));
  }
}

void drop_stale_copies_of(std::string_view label, const std::filesystem::path& app_data_dir,
                          const storage::SyncTrackingRecord& row) {
  std::optional<std::filesystem::path> decrypted;
  if (row.device_directory) {
    // The stored name may carry folders: `x/a.mp3` yields `a.mp3`, and a name without a slash is
    // used whole.
    const auto slash = row.device_filename.rfind('/');
    const auto name = slash == std::string::npos
                          ? std::string_view(row.device_filename)
                          : std::string_view(row.device_filename).substr(slash + 1);
    auto files =
        recording_files(app_data_dir, row.user_id, row.device_serial, *row.device_directory, name);
    if (files) decrypted = files->temp_path;
  }
  drop_stale_copies(label, row, row.local_encrypted_path.value_or(""), decrypted);
}

// `label` is a view used after the wait for the lock, so its characters must outlive the
// coroutine; the other arguments are held by value.
boost::asio::awaitable<void> drop_stale_copies_of_uploaded(
    std::string_view label, std::shared_ptr<QuorvelleSyncState> state,
    std::filesystem::path app_data_dir, std::string user_id,
    std::optional<std::string> device_serial) {
  std::vector<storage::SyncTrackingRecord> stale;
  {
    auto store = co_await state->storage.lock();
    auto rows = store->list_by_status(user_id, storage::SyncStatus::device_delete_failed);
    if (!rows) {
      TAVIO_WARN(kStaleCopiesTarget, "[{}] Failed to query device_delete_failed records: {}",
                 label, rows.error().message());
      co_return;
    }
    for (auto& row : *rows) {
      if (device_serial && row.device_serial != *device_serial) continue;
      // A running task still owns its copies; it removes them itself.
      if (!audio_in_cloud(row) || state->in_flight->contains(row.key())) continue;
      // Moved out only after the checks above, which still read the row.
      stale.push_back(std::move(row));
    }
  }
  for (const auto& row : stale) drop_stale_copies_of(label, app_data_dir, row);
}

}  // namespace tavio::app::quorvelle
