#pragma once
// Local copies of a recording whose audio the service already holds (a row that says
// audio_in_cloud) but whose task a crash cut short before its clean-up: they are never sent
// again, only removed, by the next run, the next pass over the recorder, or the retry command.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/quorvelle/storage/sync_state.h"
#include "app/quorvelle/storage/sync_tracking_record.h"

namespace tavio::app::quorvelle {

// Removes the offline-cache copy and the decrypted copy (each when given, not empty); a copy
// already gone is no error.
void drop_stale_copies(std::string_view label, const storage::SyncTrackingRecord& row,
                       const std::filesystem::path& cache_path,
                       const std::optional<std::filesystem::path>& decrypted_path);

// The same with the copies' places taken from the row and the store's folders.
void drop_stale_copies_of(std::string_view label, const std::filesystem::path& app_data_dir,
                          const storage::SyncTrackingRecord& row);

// Every such row of the user (of `device_serial` only, when given) whose task no longer runs
// loses its local copies; the rows stay for the recorder's delete.
boost::asio::awaitable<void> drop_stale_copies_of_uploaded(
    std::string_view label, std::shared_ptr<QuorvelleSyncState> state,
    std::filesystem::path app_data_dir, std::string user_id,
    std::optional<std::string> device_serial);

}  // namespace tavio::app::quorvelle
