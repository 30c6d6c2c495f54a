#pragma once
// The setup step's part for the device store: open it (recording a failure in the marker),
// register its state, and clean its temporary folder.

#include <filesystem>
#include <memory>
#include <optional>

#include "app/quorvelle/storage/migration_outcome.h"

namespace tavio::shell {
class AppHandle;
class PathResolver;
}  // namespace tavio::shell

namespace tavio::app::quorvelle {

struct QuorvelleSyncState;

// The folder the store's files live under: the per-application local data folder.
std::optional<std::filesystem::path> store_app_data_dir(const shell::PathResolver& paths);

struct OpenedSyncStore {
  std::shared_ptr<QuorvelleSyncState> state;
  storage::MigrationOutcome outcome;
};

// Reads an earlier failure, opens the store and builds its state with the report to show.
// When the open fails: writes the marker, logs the failure and gives none.
std::optional<OpenedSyncStore> open_sync_store(const std::filesystem::path& app_data_dir);

// Removes the store's temporary folder and logs the result.
void clean_sync_store_temp_dir(const std::filesystem::path& app_data_dir);

// Both, with the state registered as managed state. Without a data folder nothing happens
// and nothing is logged.
void set_up_sync_store(const shell::AppHandle& app);

}  // namespace tavio::app::quorvelle
