#pragma once
// The store's schema versions, kept in SQLite's user_version. What each step makes never changes
// once released; a later schema change is always a new step. Each step is safe to run again over
// a file that it already changed in part or in whole (a run cut short between its statements by
// something other than this program): what is already there is kept, the rest is made.

#include <cstdint>
#include <expected>
#include <span>

#include "app/quorvelle/storage/db_error.h"
#include "app/quorvelle/storage/migration_outcome.h"

namespace tavio::app::quorvelle::storage {

class DbConnection;

inline constexpr std::uint32_t MIGRATION_TARGET_VERSION = 6;

namespace migrations {

// Each runs inside the transaction that `run` opened.
std::expected<void, DbError> migrate_v0_to_v1(DbConnection& db);
std::expected<void, DbError> migrate_v1_to_v2(DbConnection& db);
std::expected<void, DbError> migrate_v2_to_v3(DbConnection& db);
std::expected<void, DbError> migrate_v3_to_v4(DbConnection& db);
std::expected<void, DbError> migrate_v4_to_v5(DbConnection& db);
std::expected<void, DbError> migrate_v5_to_v6(DbConnection& db);

using Step = std::expected<void, DbError> (*)(DbConnection& db);

// Brings the file to MIGRATION_TARGET_VERSION, one transaction per step; a failed step is
// rolled back and leaves the file at the last committed version. A file newer than the
// program is left as it is.
std::expected<MigrationOutcome, DbError> run(DbConnection& db);

// The same walk over other steps (the target is their count), for tests that need a step
// to fail after others committed.
std::expected<MigrationOutcome, DbError> run_steps_for_test(DbConnection& db,
                                                            std::span<const Step> steps);

}  // namespace migrations
}  // namespace tavio::app::quorvelle::storage
