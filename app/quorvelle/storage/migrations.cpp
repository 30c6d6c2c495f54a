#include "app/quorvelle/storage/migrations.h"

#include <fmt/format.h>

#include <array>
#include <string>

#include "app/quorvelle/storage/db.h"
#include "base/log.h"

namespace tavio::app::quorvelle::storage::migrations {
namespace {

constexpr const char* kMigrationsTarget = "quorvelle::storage";

// schema_v1.sql: the baseline. A table made before versioning existed is kept as it is.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE IF NOT EXISTS sync_tracking (
    user_id TEXT NOT NULL,
    device_serial TEXT NOT NULL,
    device_filename TEXT NOT NULL,
    device_directory TEXT,
    session_id TEXT,
    local_encrypted_path TEXT,
    source_type TEXT NOT NULL CHECK (source_type IN ('bulk_sync', 'live_recording')),
    status TEXT NOT NULL CHECK (status IN (
        'downloading', 'download_failed', 'downloaded', 'decrypt_failed',
        'device_delete_pending', 'device_delete_failed', 'session_created',
        'upload_pending', 'upload_failed', 'completed'
    )),
    error_reason TEXT,
    file_size_bytes INTEGER,
    recording_timestamp TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    PRIMARY KEY (user_id, device_serial, device_filename)
);
CREATE INDEX IF NOT EXISTS idx_sync_tracking_status ON sync_tracking(status);
CREATE INDEX IF NOT EXISTS idx_sync_tracking_user_device ON sync_tracking(user_id, device_serial);
)sql";

// schema_v2.sql: 'stopping' marks a live row whose normal stop is under way, so it is not
// taken for an interrupted recording. SQLite cannot change a CHECK in place: rebuild. The copy
// goes by position, so both tables have the same thirteen columns in the same order.
constexpr const char* kSchemaV2 = R"sql(
CREATE TABLE sync_tracking_v2 (
    user_id TEXT NOT NULL,
    device_serial TEXT NOT NULL,
    device_filename TEXT NOT NULL,
    device_directory TEXT,
    session_id TEXT,
    local_encrypted_path TEXT,
    source_type TEXT NOT NULL CHECK (source_type IN ('bulk_sync', 'live_recording')),
    status TEXT NOT NULL CHECK (status IN (
        'downloading', 'download_failed', 'downloaded', 'decrypt_failed',
        'device_delete_pending', 'device_delete_failed', 'session_created',
        'stopping', 'upload_pending', 'upload_failed', 'completed'
    )),
    error_reason TEXT,
    file_size_bytes INTEGER,
    recording_timestamp TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    PRIMARY KEY (user_id, device_serial, device_filename)
);
INSERT INTO sync_tracking_v2 SELECT * FROM sync_tracking;
DROP TABLE sync_tracking;
ALTER TABLE sync_tracking_v2 RENAME TO sync_tracking;
CREATE INDEX IF NOT EXISTS idx_sync_tracking_status ON sync_tracking(status);
CREATE INDEX IF NOT EXISTS idx_sync_tracking_user_device ON sync_tracking(user_id, device_serial);
)sql";

// schema_v3.sql: the live phase's server recording, so a later transfer attached to the row
// uploads into it instead of leaving it orphaned.
constexpr const char* kSchemaV3 = R"sql(
ALTER TABLE sync_tracking ADD COLUMN recording_id TEXT;
)sql";

// schema_v4.sql: the chunks of a chunked session that the server has answered in the row's
// recording (indexes, comma-separated), so that an upload cut off part-way sends only the rest.
constexpr const char* kSchemaV4 = R"sql(
ALTER TABLE sync_tracking ADD COLUMN uploaded_chunks TEXT;
)sql";

// schema_v5.sql: what a downloaded recording was, so that a new recording under its name is
// never taken for it (the SHA-256 of the encrypted file as downloaded, in hex), and the kept
// key it decrypts with after the recorder's binding code is gone. The second table lists the
// keys kept in the credential store, so that one no waiting recording names can be let go.
constexpr const char* kSchemaV5 = R"sql(
ALTER TABLE sync_tracking ADD COLUMN file_sha256 TEXT;
ALTER TABLE sync_tracking ADD COLUMN recording_key_id TEXT;
CREATE TABLE IF NOT EXISTS kept_recording_keys (
    id TEXT PRIMARY KEY NOT NULL,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
)sql";

constexpr std::array<Step, 5> kSteps{&migrate_v0_to_v1, &migrate_v1_to_v2, &migrate_v2_to_v3,
                                     &migrate_v3_to_v4, &migrate_v4_to_v5};
static_assert(kSteps.size() == MIGRATION_TARGET_VERSION);

std::expected<std::uint32_t, DbError> read_user_version(DbConnection& db) {
  auto statement = db.prepare("PRAGMA user_version");
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row)
    return std::unexpected(
        DbError::layer(DbError::Kind::no_rows, "PRAGMA user_version gave no row"));
  auto value = statement->int64_at(0);
  if (!value) return std::unexpected(value.error());
  if (*value < 0 || *value > static_cast<std::int64_t>(UINT32_MAX))
    return std::unexpected(DbError::layer(DbError::Kind::integral_oor,
                                          fmt::format("user_version {} is out of range", *value)));
  return static_cast<std::uint32_t>(*value);
}

std::expected<void, DbError> run_step(DbConnection& db, Step step, std::uint32_t from) {
  if (auto done = step(db); !done) return done;
  if (auto set = db.execute_batch(fmt::format("PRAGMA user_version = {}", from + 1)); !set)
    return set;
  return db.execute_batch("COMMIT");
}

}  // namespace

std::expected<void, DbError> migrate_v0_to_v1(DbConnection& db) {
  return db.execute_batch(kSchemaV1);
}
std::expected<void, DbError> migrate_v1_to_v2(DbConnection& db) {
  return db.execute_batch(kSchemaV2);
}
std::expected<void, DbError> migrate_v2_to_v3(DbConnection& db) {
  return db.execute_batch(kSchemaV3);
}
std::expected<void, DbError> migrate_v3_to_v4(DbConnection& db) {
  return db.execute_batch(kSchemaV4);
}
std::expected<void, DbError> migrate_v4_to_v5(DbConnection& db) {
  return db.execute_batch(kSchemaV5);
}

static std::expected<MigrationOutcome, DbError> run_steps(DbConnection& db,
                                                          std::span<const Step> steps) {
  const auto target = static_cast<std::uint32_t>(steps.size());
  auto version = read_user_version(db);
  if (!version) return std::unexpected(version.error());
  std::uint32_t current = *version;
  if (current > target) {
    TAVIO_LOG_FIELDS(
        log::Level::warn, kMigrationsTarget,
        ({{"db_user_version", std::to_string(current)}, {"code_target", std::to_string(target)}}),
        "[storage] DB user_version is ahead of code; leaving as-is (no rollback)");
    return MigrationOutcome{current, current, target, std::nullopt, std::nullopt};
  }
  const std::uint32_t start = current;
  while (current < target) {
    if (auto begun = db.execute_batch("BEGIN DEFERRED"); !begun)
      return std::unexpected(begun.error());
    if (auto stepped = run_step(db, steps[current], current); !stepped) {
      (void)db.execute_batch("ROLLBACK");
      return std::unexpected(stepped.error());
    }
    ++current;
    TAVIO_LOG_FIELDS(log::Level::info, kMigrationsTarget, ({{"version", std::to_string(current)}}),
                     "[storage] migrated DB schema");
  }
  return MigrationOutcome{start, target, target, std::nullopt, std::nullopt};
}

std::expected<MigrationOutcome, DbError> run(DbConnection& db) { return run_steps(db, kSteps); }

std::expected<MigrationOutcome, DbError> run_steps_for_test(DbConnection& db,
                                                            std::span<const Step> steps) {
  return run_steps(db, steps);
}

}  // namespace tavio::app::quorvelle::storage::migrations
