#include "app/quorvelle/storage/migrations.h"

#include <fmt/format.h>

#include <array>
#include <span>
#include <string>
#include <string_view>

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
DROP TABLE IF EXISTS sync_tracking_v2;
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
)sql";
// The rebuild's end, alone when a cut-short run already dropped the old table: the new one then
// holds every row.
constexpr const char* kSchemaV2Rename = R"sql(
ALTER TABLE sync_tracking_v2 RENAME TO sync_tracking;
CREATE INDEX IF NOT EXISTS idx_sync_tracking_status ON sync_tracking(status);
CREATE INDEX IF NOT EXISTS idx_sync_tracking_user_device ON sync_tracking(user_id, device_serial);
)sql";

// A column added to sync_tracking by a later step.
struct AddedColumn {
  const char* name;
  const char* type;
};

// schema_v3.sql: the live phase's server recording, so a later transfer attached to the row
// uploads into it instead of leaving it orphaned.
constexpr std::array kColumnsV3{AddedColumn{"recording_id", "TEXT"}};

// schema_v4.sql: the chunks of a chunked session that the server has answered in the row's
// recording (indexes, comma-separated), so that an upload cut off part-way sends only the rest.
constexpr std::array kColumnsV4{AddedColumn{"uploaded_chunks", "TEXT"}};

// schema_v5.sql: what a downloaded recording was, so that a new recording under its name is
// never taken for it (the SHA-256 of the encrypted file as downloaded, in hex), and the kept
// key it decrypts with after the recorder's binding code is gone. The second table lists the
// keys kept in the credential store, so that one no waiting recording names can be let go.
constexpr std::array kColumnsV5{AddedColumn{"file_sha256", "TEXT"},
                                AddedColumn{"recording_key_id", "TEXT"}};
constexpr const char* kSchemaV5Tables = R"sql(
CREATE TABLE IF NOT EXISTS kept_recording_keys (
    id TEXT PRIMARY KEY NOT NULL,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
)sql";

// schema_v6.sql: whether the recorder's copy of a row's recording is known gone (the program
// deleted it, or a listing no longer showed it), kept through a failed upload so that the row of
// a recording sent later waits for no delete. NULL, as in every older row, is not known.
constexpr std::array kColumnsV6{AddedColumn{"recorder_copy_gone", "INTEGER"}};

constexpr std::array<Step, 6> kSteps{&migrate_v0_to_v1, &migrate_v1_to_v2, &migrate_v2_to_v3,
                                     &migrate_v3_to_v4, &migrate_v4_to_v5, &migrate_v5_to_v6};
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

std::expected<bool, DbError> has_table(DbConnection& db, std::string_view table) {
  auto statement = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = DbConnection::bind_all(*statement, table); !bound)
    return std::unexpected(bound.error());
  return statement->step();
}

std::expected<bool, DbError> has_column(DbConnection& db, std::string_view column) {
  auto statement =
      db.prepare("SELECT 1 FROM pragma_table_info('sync_tracking') WHERE name = ?1 COLLATE NOCASE");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = DbConnection::bind_all(*statement, column); !bound)
    return std::unexpected(bound.error());
  return statement->step();
}

// A column that a run cut short by something else already added is kept as it is: SQLite has
// no ADD COLUMN IF NOT EXISTS, and a second ADD of it would leave the file unopenable.
std::expected<void, DbError> add_columns(DbConnection& db, std::span<const AddedColumn> columns) {
  for (const auto& column : columns) {
    auto present = has_column(db, column.name);
    if (!present) return std::unexpected(present.error());
    if (*present) continue;
    if (auto added = db.execute_batch(
            fmt::format("ALTER TABLE sync_tracking ADD COLUMN {} {}", column.name, column.type));
        !added)
      return added;
  }
  return {};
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
  auto old_table = has_table(db, "sync_tracking");
  if (!old_table) return std::unexpected(old_table.error());
  auto new_table = has_table(db, "sync_tracking_v2");
  if (!new_table) return std::unexpected(new_table.error());
  // Without either table the rebuild fails as it always did.
  if (*old_table || !*new_table) {
    if (auto rebuilt = db.execute_batch(kSchemaV2); !rebuilt) return rebuilt;
  }
  return db.execute_batch(kSchemaV2Rename);
}
std::expected<void, DbError> migrate_v2_to_v3(DbConnection& db) {
  return add_columns(db, kColumnsV3);
}
std::expected<void, DbError> migrate_v3_to_v4(DbConnection& db) {
  return add_columns(db, kColumnsV4);
}
std::expected<void, DbError> migrate_v4_to_v5(DbConnection& db) {
  if (auto added = add_columns(db, kColumnsV5); !added) return added;
  return db.execute_batch(kSchemaV5Tables);
}
std::expected<void, DbError> migrate_v5_to_v6(DbConnection& db) {
  return add_columns(db, kColumnsV6);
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
