// Schema migrations from every older version a file can be at, with rows kept, and the
// failures that leave a file at its last committed version.

#include "app/quorvelle/storage/migrations.h"

#include <gtest/gtest.h>

#include <array>

#include "app/quorvelle/storage/store_test_support.h"
#include "testing/log_capture.h"

namespace tavio::app::quorvelle::storage {
namespace {

using test::scalar;
using test::scalar_text;

// The version-1 table as an older build made it; version 0 files may hold it unversioned.
constexpr const char* kTableV1 =
    "CREATE TABLE sync_tracking ( user_id TEXT NOT NULL, device_serial TEXT NOT NULL, "
    "device_filename TEXT NOT "
    "NULL, device_directory TEXT, session_id TEXT, local_encrypted_path TEXT, source_type TEXT NOT "
    "NULL CHECK "
    "(source_type IN ('bulk_sync', 'live_recording')), status TEXT NOT NULL CHECK (status IN ( "
    "'downloading', "
    "'download_failed', 'downloaded', 'decrypt_failed', 'device_delete_pending', "
    "'device_delete_failed', "
    "'session_created', 'upload_pending', 'upload_failed', 'completed' )), error_reason TEXT, "
    "file_size_bytes "
    "INTEGER, recording_timestamp TEXT, created_at TEXT NOT NULL DEFAULT "
    "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now')), "
    "updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')), PRIMARY KEY "
    "(user_id, "
    "device_serial, device_filename) );";

// The two rows differ in which nullable columns are filled: a.mp3 has a directory, path, size and
// recording time but no error_reason, and b.mp3 the reverse, so a migration that mixes up NULLs
// and values shows. The INSERTs name no columns and give thirteen values, so they fit the
// version-1 table only; once a later step has added a column, SQLite would refuse them.
constexpr const char* kInsertRowsSql =
    "INSERT INTO sync_tracking VALUES ('u1', 'SN1', 'a.mp3', 'REC', 'sess-1', '/c/a', 'bulk_sync', "
    "'downloaded', "
    "NULL, 100, '2025-01-31T14:25:00', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:01.000Z');"
    "INSERT INTO sync_tracking VALUES ('u1', 'SN1', 'b.mp3', NULL, 'sess-2', NULL, "
    "'live_recording', "
    "'session_created', 'why', NULL, NULL, '2025-01-02T00:00:00.000Z', "
    "'2025-01-02T00:00:00.000Z');";

// Turns the table into text that can be compared before and after a migration. The thirteen
// version-1 columns are named instead of using *, so columns added later don't change the result,
// and the sort by file name keeps it independent of the order in which a rebuilt table returns its
// rows.
std::string dump_rows(DbConnection& db) {
  auto statement = db.prepare(
      "SELECT user_id, device_serial, device_filename, device_directory, session_id, "
      "local_encrypted_path, "
      "source_type, status, error_reason, file_size_bytes, recording_timestamp, created_at, "
      "updated_at "
      "FROM sync_tracking ORDER BY device_filename");
  std::string out;
  while (statement && *statement->step()) {
    for (int i = 0; i < 13; ++i) {
      // Index 9 is file_size_bytes, the one INTEGER column in the list; the others are read as
      // text. For a.mp3 this part of the line reads "|downloaded|NULL|100|".
      if (i == 9) {
        auto n = statement->int64_at(i);
        out += n ? std::to_string(*n) : "NULL";
      } else {
        auto t = statement->optional_text_at(i);
        out += t && *t ? **t : "NULL";
      }
      out += '|';
    }
    out += '\n';
  }
  return out;
}

// Counts the table's named indexes. The name pattern leaves out the index SQLite makes by itself
// for the primary key, which is called sqlite_autoindex_..., so a current file gives 2: the status
// index and the user and device index.
std::int64_t tracking_indexes(DbConnection& db) {
  return scalar(db,
                "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                "'sync_tracking' AND name LIKE 'idx_sync_tracking_%'");
}

// Probes the CHECK on status by a real insert, since version 1's list lacks 'stopping'. When
// accepted, the row stop.mp3 stays in the table, so call this after row dumps and row counts have
// been compared.
bool accepts_stopping(DbConnection& db) {
  return db
      .execute(
          "INSERT INTO sync_tracking (user_id, device_serial, device_filename, source_type, "
          "status) VALUES ('u', 's', 'stop.mp3', 'live_recording', 'stopping')")
      .has_value();
}

class Migrations : public test::StoreTest {
 protected:
  // Builds a file as it stands at `version` by running the real steps directly, without `run`.
  // With version 3 and rows it makes the version-1 table, inserts two rows, runs the steps to 2
  // and to 3, then writes user_version 3.
  void make_file(std::uint32_t version, bool with_rows) {
    auto db = raw();
    // Version 0 with rows gives a table whose file still says 0; version 0 without rows leaves the
    // database with no table at all.
    if (version >= 1 || with_rows) {
      ASSERT_TRUE(db.execute_batch(kTableV1));
    }
    // The rows go in before any step runs, so every later step has to carry them along.
    if (with_rows) {
      ASSERT_TRUE(db.execute_batch(kInsertRowsSql));
    }
    if (version >= 2) {
      ASSERT_TRUE(migrations::migrate_v1_to_v2(db));
    }
    if (version >= 3) {
      ASSERT_TRUE(migrations::migrate_v2_to_v3(db));
    }
    if (version >= 4) {
      ASSERT_TRUE(migrations::migrate_v3_to_v4(db));
    }
    if (version >= 5) {
      ASSERT_TRUE(migrations::migrate_v4_to_v5(db));
    }
    if (version >= 6) {
      ASSERT_TRUE(migrations::migrate_v5_to_v6(db));
    }
    ASSERT_TRUE(db.execute_batch("PRAGMA user_version = " + std::to_string(version)));
  }
};

// One starting point. The expected log has one entry for each step still to run, in order: a file
// at version 3 expects "4", "5", "6", and a file at 6 expects none.
struct FromVersion {
  std::uint32_t version;
  bool with_rows;
  std::vector<std::string> migrated_lines;  // versions logged
};

class MigrationsFrom : public Migrations, public ::testing::WithParamInterface<FromVersion> {};

TEST_P(MigrationsFrom, ReachTheCurrentSchemaKeepingEveryRow) {
  const auto& p = GetParam();
  make_file(p.version, p.with_rows);
  std::string before;
  // The snapshot is taken through a connection of its own, which closes with this block before the
  // migration starts.
  if (p.with_rows) {
    auto db = raw();
    before = dump_rows(db);
  }
  tavio::testing::LogCapture logs;
  auto db = raw();
  auto outcome = migrations::run(db);
  ASSERT_TRUE(outcome) << outcome.error().message();
  // The first three numbers are the version found, the version reached and the program's target.
  // The newer-file test tells the last two apart, with 7, 7 and 6.
  EXPECT_EQ(*outcome, (MigrationOutcome{p.version, 6, 6, std::nullopt, std::nullopt}));

  std::vector<std::string> logged;
  // Keeps only the migration lines and takes the first field of each, the version reached, so both
  // a skipped step and a step run twice would show.
  for (const auto& r : logs.records())
    if (r.message == "[storage] migrated DB schema") logged.push_back(r.fields.at(0).value);
  EXPECT_EQ(logged, p.migrated_lines);

  EXPECT_EQ(scalar(db, "PRAGMA user_version"), 6);
  // Thirteen version-1 columns plus five added ones make 18. cid counts from 0, so the added
  // columns sit at 13 to 17, and their order is checked because an added column goes to the end.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM pragma_table_info('sync_tracking')"), 18);
  EXPECT_EQ(scalar_text(db, "SELECT name FROM pragma_table_info('sync_tracking') WHERE cid = 13"),
            "recording_id");
  EXPECT_EQ(scalar_text(db, "SELECT name FROM pragma_table_info('sync_tracking') WHERE cid = 14"),
            "uploaded_chunks");
  EXPECT_EQ(scalar_text(db, "SELECT name FROM pragma_table_info('sync_tracking') WHERE cid = 15"),
            "file_sha256");
  EXPECT_EQ(scalar_text(db, "SELECT name FROM pragma_table_info('sync_tracking') WHERE cid = 16"),
            "recording_key_id");
  EXPECT_EQ(scalar_text(db, "SELECT name FROM pragma_table_info('sync_tracking') WHERE cid = 17"),
            "recorder_copy_gone");
  // Rows kept before digests carry none: they keep the size comparison. Nor does any older row
  // say its recorder's copy is gone beyond what its status says.
  EXPECT_EQ(scalar(db,
                   "SELECT COUNT(*) FROM sync_tracking WHERE file_sha256 IS NOT NULL OR "
                   "recording_key_id IS NOT NULL OR recorder_copy_gone IS NOT NULL"),
            0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM kept_recording_keys"), 0);
  // SQLite drops a table's indexes along with the table, so the rebuild in the step to version 2
  // has to make them again on the new table.
  EXPECT_EQ(tracking_indexes(db), 2);
  if (p.with_rows) {
    EXPECT_EQ(dump_rows(db), before);
    // An older file's rows read through the store; what they know of the recorder's copy is
    // what their status says.
    auto opened = SyncStorage::open(db_path_);
    ASSERT_TRUE(opened) << opened.error().message();
    // a.mp3 is 'downloaded' and b.mp3 'session_created'. The stored flag reads false for both, yet
    // recorder_copy_known_gone() is true for a.mp3, because it also takes the status into account.
    for (const auto& [file, gone] : {std::pair{"a.mp3", true}, std::pair{"b.mp3", false}}) {
      auto row = opened->storage.get_record({"u1", "SN1", file});
      ASSERT_TRUE(row && *row) << file;
      EXPECT_FALSE((*row)->recorder_copy_gone) << file;
      EXPECT_EQ((*row)->recorder_copy_known_gone(), gone) << file;
    }
  }
  // 'stopping' is accepted once version 2 has run.
  EXPECT_TRUE(accepts_stopping(db));
}

INSTANTIATE_TEST_SUITE_P(Table, MigrationsFrom,
                         ::testing::Values(FromVersion{0, false, {"1", "2", "3", "4", "5", "6"}},
                                           // A table made before versioning existed.
                                           FromVersion{0, true, {"1", "2", "3", "4", "5", "6"}},
                                           FromVersion{1, true, {"2", "3", "4", "5", "6"}},
                                           FromVersion{2, true, {"3", "4", "5", "6"}},
                                           FromVersion{3, true, {"4", "5", "6"}},
                                           FromVersion{4, true, {"5", "6"}},
                                           FromVersion{5, true, {"6"}}, FromVersion{6, true, {}}),
                         [](const auto& info) {
                           // Test names must be unique within the suite. Version 0 appears twice,
                           // so the suffix is what separates v0_new from v0_with_rows.
                           return "v" + std::to_string(info.param.version) +
                                  (info.param.with_rows ? "_with_rows" : "_new");
                         });

TEST_F(Migrations, AFileNewerThanTheProgramIsLeftAsItIs) {
  {
    auto db = raw();
    // The unrelated table makes the file hold something other than the known schema, while 7 is
    // one above the target.
    ASSERT_TRUE(db.execute_batch("CREATE TABLE future (x); PRAGMA user_version = 7;"));
  }
  tavio::testing::LogCapture logs;
  auto db = raw();
  auto outcome = migrations::run(db);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, (MigrationOutcome{7, 7, 6, std::nullopt, std::nullopt}));
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), 7);
  // The version-1 table was not made, which shows that no step ran at all, not merely that the
  // number was left alone.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sync_tracking'"), 0);
  auto records = logs.records();
  // One record in total: the warning, with no migration line beside it.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::warn);
  EXPECT_EQ(records[0].message,
            "[storage] DB user_version is ahead of code; leaving as-is (no rollback)");
  ASSERT_EQ(records[0].fields.size(), 2u);
  EXPECT_EQ(records[0].fields[0].key, "db_user_version");
  EXPECT_EQ(records[0].fields[0].value, "7");
  EXPECT_EQ(records[0].fields[1].key, "code_target");
  EXPECT_EQ(records[0].fields[1].value, "6");
}

// A file at `version` on which the steps up to `made` already ran whole, and then what a step
// left behind when something other than this program cut it short.
struct CutShort {
  std::string label;
  // What user_version says, and so where `run` starts. When it is lower than `made`, finished
  // steps run again: with 3 and 4, the step to version 4 meets its own result.
  std::uint32_t version;
  std::uint32_t made;
  // SQL run after the file is built, to shape the half-finished state that completed steps alone
  // cannot give.
  std::string left_behind;
  // GoogleTest finds this by argument type and prints the label for a failing case.
  friend void PrintTo(const CutShort& c, std::ostream* os) { *os << c.label; }
};

class MigrationsOver : public Migrations, public ::testing::WithParamInterface<CutShort> {};

TEST_P(MigrationsOver, AStepRunsAgainOverWhatItAlreadyMade) {
  const auto& p = GetParam();
  make_file(p.made, true);
  std::string before;
  {
    auto db = raw();
    // Dumped before left_behind runs, because the v2_dropped case renames sync_tracking away and
    // there would be no table of that name to read.
    before = dump_rows(db);
    // Sets the number back from `made` to `version`, then applies the leftovers in the same batch.
    ASSERT_TRUE(db.execute_batch("PRAGMA user_version = " + std::to_string(p.version) + ";" +
                                 p.left_behind));
  }
  auto db = raw();
  auto outcome = migrations::run(db);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(*outcome, (MigrationOutcome{p.version, 6, 6, std::nullopt, std::nullopt}));
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), 6);
  // Compares the whole ordered list of names. In v5_first_column file_sha256 is already present,
  // and SQLite refuses to add a column twice, so the step must notice it and still add the rest.
  EXPECT_EQ(scalar_text(db,
                        "SELECT group_concat(name, ',') FROM (SELECT name FROM "
                        "pragma_table_info('sync_tracking') ORDER BY cid)"),
            "user_id,device_serial,device_filename,device_directory,session_id,"
            "local_encrypted_path,source_type,status,error_reason,file_size_bytes,"
            "recording_timestamp,created_at,updated_at,recording_id,uploaded_chunks,file_sha256,"
            "recording_key_id,recorder_copy_gone");
  // The rebuild's working table must not remain, whether the cut came before or after the old
  // table was dropped.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sync_tracking_v2'"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'kept_recording_keys'"), 1);
  EXPECT_EQ(tracking_indexes(db), 2);
  EXPECT_EQ(dump_rows(db), before);
  EXPECT_TRUE(accepts_stopping(db));
  EXPECT_EQ(SyncStorage::user_version(db_path_), 6u);
  auto opened = SyncStorage::open(db_path_);
  EXPECT_TRUE(opened) << opened.error().message();
}

// v2_dropped is built backwards: the finished version-2 table is renamed to sync_tracking_v2, its
// two indexes are dropped and the number is set to 1. The rows then exist only under the working
// name, so a rerun that began by discarding that table would lose them.
INSTANTIATE_TEST_SUITE_P(
    Table, MigrationsOver,
    ::testing::Values(
        CutShort{"v6_whole", 5, 6, ""},
        CutShort{"v5_first_column", 4, 4, "ALTER TABLE sync_tracking ADD COLUMN file_sha256 TEXT;"},
        CutShort{"v5_whole", 4, 5, ""}, CutShort{"v4_whole", 3, 4, ""},
        CutShort{"v3_whole", 2, 3, ""},
        // The rebuild cut after its copy, before the old table went.
        CutShort{"v2_copied", 1, 1,
                 "CREATE TABLE sync_tracking_v2 AS SELECT * FROM sync_tracking;"},
        // ... after the old table went, before the new one took its name.
        CutShort{"v2_dropped", 1, 2,
                 "ALTER TABLE sync_tracking RENAME TO sync_tracking_v2;"
                 "DROP INDEX idx_sync_tracking_status; DROP INDEX idx_sync_tracking_user_device;"},
        CutShort{"v2_whole", 1, 2, ""}),
    [](const auto& info) { return info.param.label; });

TEST_F(Migrations, AFailingStepIsRolledBackAndTheFileStaysAtItsVersion) {
  make_file(4, true);
  {
    // The step's table cannot be made under a name an index already has.
    auto db = raw();
    ASSERT_TRUE(
        db.execute_batch("CREATE INDEX kept_recording_keys ON sync_tracking(device_filename);"));
  }
  tavio::testing::LogCapture logs;
  auto db = raw();
  auto outcome = migrations::run(db);
  ASSERT_FALSE(outcome);
  // The text ties the failure to the planted index, so an error from some other cause does not
  // pass.
  EXPECT_NE(outcome.error().message().find("already an index named kept_recording_keys"),
            std::string::npos)
      << outcome.error().message();
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), 4);
  // Fifteen is the version-4 count: the thirteen original columns plus recording_id and
  // uploaded_chunks.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM pragma_table_info('sync_tracking')"), 15)
      << "the columns the step added before it failed are gone with it";
  // A step that was rolled back must not be logged as migrated.
  EXPECT_FALSE(logs.contains("migrated DB schema"));
  // No transaction is left open on the connection.
  EXPECT_TRUE(db.execute_batch("BEGIN; COMMIT;"));
}

// The first statement succeeds and the second is a syntax error, so the step fails with a change
// already made in its transaction.
std::expected<void, DbError> failing_step(DbConnection& db) {
  // Half a step: the write must not survive the rollback.
  if (auto w = db.execute_batch("CREATE TABLE half_done (x)"); !w) return w;
  return db.execute_batch("THIS IS NOT SQL");
}

// Three steps make the target 3. The first two commit and the third fails, so the call returns an
// error while the file stays at version 2 with sync_tracking in place and no half_done.
TEST_F(Migrations, StepsCommittedBeforeAFailureStayCommitted) {
  const std::array<migrations::Step, 3> steps{&migrations::migrate_v0_to_v1,
                                              &migrations::migrate_v1_to_v2, &failing_step};
  auto db = raw();
  auto outcome = migrations::run_steps_for_test(db, steps);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(scalar(db, "PRAGMA user_version"), 2);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'half_done'"), 0);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'sync_tracking'"), 1);
  EXPECT_EQ(SyncStorage::user_version(db_path_), 2u);
}

}  // namespace
}  // namespace tavio::app::quorvelle::storage
