#pragma once
// The migration failure marker: a failed open of the store, kept on disk so the interface
// learns of it at the next start that opens the store. Every operation swallows and logs its
// own problems; a missing file is never logged.

#include <filesystem>
#include <optional>

#include "app/quorvelle/storage/migration_outcome.h"

namespace tavio::app::quorvelle::storage::failure_marker {

std::optional<MigrationOutcome> read(const std::filesystem::path& marker_path);
// Through "<name>.json.tmp" beside the marker, renamed into place.
void write(const std::filesystem::path& marker_path, const MigrationOutcome& outcome);
void remove(const std::filesystem::path& marker_path);

}  // namespace tavio::app::quorvelle::storage::failure_marker
