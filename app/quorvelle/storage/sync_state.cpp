/*
 * Creates the store's shared state and hands its migration report to the first caller that asks.
 * Later calls get null but still try to remove the marker.
 */
#include "app/quorvelle/storage/sync_state.h"

#include "app/quorvelle/storage/failure_marker.h"
#include "app/quorvelle/storage/store_paths.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {

std::shared_ptr<QuorvelleSyncState> setup_sync_storage(
    storage::SyncStorage opened, std::optional<storage::MigrationReport> report) {
  return std::make_shared<QuorvelleSyncState>(std::move(opened), std::move(report));
}

boost::asio::awaitable<std::optional<storage::MigrationReport>> consume_migration_report(
    QuorvelleSyncState& state, std::optional<std::filesystem::path> app_data_dir,
    runtime::Runtime& rt) {
  std::optional<storage::MigrationReport> report;
  {
    auto slot = co_await state.migration_report.lock();
    // Moving out of an optional leaves it engaged, so the exchange is what empties the slot. The
    // lock ends with this block, before the file work.
    report = std::exchange(*slot, std::nullopt);
  }
  if (app_data_dir) {
    auto marker = storage::migration_marker_path(*app_data_dir);
    // Holds its own copy of the path, as it runs on another thread.
    auto remove = [marker] { storage::failure_marker::remove(marker); };
    // A failure of the blocking task itself changes nothing for the caller.
    (void)co_await rt.spawn_blocking(std::move(remove));
  }
  co_return report;
}

}  // namespace tavio::app::quorvelle
