/*
 * Opens the sync tracking database at startup and registers its state with the app.
 * set_up_sync_store drives the sequence: resolve the data directory, open the store, register the
 * state, then clean the temp directory. Errors reported by these steps end in a log entry or an
 * empty optional, so the caller gets no result to check. A failed open also writes a marker to
 * disk, and a later successful open feeds what it read there into its migration report.
 */
#include "app/quorvelle/storage/sync_store_startup.h"

#include "app/quorvelle/storage/failure_marker.h"
#include "app/quorvelle/storage/migrations.h"
#include "app/quorvelle/storage/store_paths.h"
#include "app/quorvelle/storage/sync_state.h"
#include "base/log.h"
#include "shell/app_handle.h"
#include "shell/path_resolver.h"

namespace tavio::app::quorvelle {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSyncStoreStartupTarget = "app";

}  // namespace

std::optional<fs::path> store_app_data_dir(const shell::PathResolver& paths) {
  auto dir = paths.resolve(shell::BaseDirectory::app_local_data);
  if (!dir) return std::nullopt;
  return *dir;
}

std::optional<OpenedSyncStore> open_sync_store(const fs::path& app_data_dir) {
  auto db_path = storage::sync_db_path(app_data_dir);
  auto marker_path = storage::migration_marker_path(app_data_dir);
  // Read before opening, because a failed open writes its own outcome to this same path.
  auto previous = storage::failure_marker::read(marker_path);

  auto opened = storage::SyncStorage::open(db_path);
  if (!opened) {
    // A failed open yields no storage object, so the version is looked up by path and recorded as
    // the migration's starting point.
    auto version = storage::SyncStorage::user_version(db_path);
    auto outcome = storage::MigrationOutcome::from_error(version, storage::MIGRATION_TARGET_VERSION,
                                                         opened.error());
    storage::failure_marker::write(marker_path, outcome);
    TAVIO_LOG_FIELDS(log::Level::error, kSyncStoreStartupTarget,
                     ({{"db", db_path.string()},
                       {"from_version", std::to_string(version)},
                       {"target_version", std::to_string(storage::MIGRATION_TARGET_VERSION)},
                       {"error", opened.error().message()},
                       {"error_code", outcome.error_code.value_or("")}}),
                     "[quorvelle] Failed to initialize sync tracking DB");
    return std::nullopt;
  }
  auto report = storage::build_migration_report(std::move(previous), opened->outcome);
  // Only the storage member has been moved out, so outcome is still intact to copy here.
  return OpenedSyncStore{setup_sync_storage(std::move(opened->storage), std::move(report)),
                         opened->outcome};
}

void clean_sync_store_temp_dir(const fs::path& app_data_dir) {
  if (auto cleaned = storage::prepare_temp_dir(app_data_dir); !cleaned)
    TAVIO_WARN(kSyncStoreStartupTarget, "[quorvelle] Temp directory cleanup failed: {}",
               cleaned.error().message());
  else
    TAVIO_INFO(kSyncStoreStartupTarget, "[quorvelle] Temp directory cleaned");
}

void set_up_sync_store(const shell::AppHandle& app) {
  auto app_data_dir = store_app_data_dir(app.path());
  // Without a directory there is no path to work on, so temp cleanup is skipped too.
  if (!app_data_dir) return;
  if (auto opened = open_sync_store(*app_data_dir)) {
    // A state registered earlier stays; the new one is dropped.
    (void)app.manage(opened->state);
    TAVIO_LOG_FIELDS(log::Level::info, kSyncStoreStartupTarget,
                     ({{"db", storage::sync_db_path(*app_data_dir).string()},
                       {"from_version", std::to_string(opened->outcome.from_version)},
                       {"to_version", std::to_string(opened->outcome.to_version)}}),
                     "[quorvelle] Sync tracking database initialized");
  }
  // Runs even when the open failed, since it needs only the directory.
  clean_sync_store_temp_dir(*app_data_dir);
}

}  // namespace tavio::app::quorvelle
