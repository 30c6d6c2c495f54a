// The failure marker on disk, the outcome's JSON and error codes, the report the interface
// is offered and how it is taken.

#include "app/quorvelle/storage/failure_marker.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "app/quorvelle/storage/store_paths.h"
#include "app/quorvelle/storage/store_test_support.h"
#include "app/quorvelle/storage/sync_state.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle::storage {
namespace {

namespace fs = std::filesystem;

const MigrationOutcome kFailure{2, 2, 3, "SQLITE_DATABASEBUSY", "2025-01-31T14:25:00.123Z"};

std::vector<std::string> warnings(const tavio::testing::LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs.records())
    if (r.level == log::Level::warn) out.push_back(r.message);
  return out;
}

TEST(MigrationOutcomeJson, KeysInOrderAndAbsentValuesLeftOut) {
  EXPECT_EQ(kFailure.to_json().dump(),
            R"({"fromVersion":2,"toVersion":2,"targetVersion":3,"errorCode":"SQLITE_DATABASEBUSY",)"
            R"("timestamp":"2025-01-31T14:25:00.123Z"})");
  MigrationOutcome migrated{0, 3, 3, std::nullopt, std::nullopt};
  EXPECT_EQ(migrated.to_json().dump(), R"({"fromVersion":0,"toVersion":3,"targetVersion":3})");
  EXPECT_EQ((MigrationReport{kFailure, migrated}).to_json().dump(),
            R"({"previousFailure":)" + kFailure.to_json().dump() + R"(,"current":)" +
                migrated.to_json().dump() + "}");
  EXPECT_EQ((MigrationReport{std::nullopt, migrated}).to_json().dump(),
            R"({"current":)" + migrated.to_json().dump() + "}");
}

TEST(MigrationOutcomeJson, FromErrorKeepsTheVersionAndStampsUtcMilliseconds) {
  auto at = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(1738333500123));  // 2025-01-31T14:25:00.123Z
  auto outcome = MigrationOutcome::from_error(
      2, 3, DbError::from_sqlite(SQLITE_BUSY, "database is locked"), at);
  EXPECT_EQ(outcome, kFailure);
}

struct CodeCase {
  DbError error;
  const char* code;
};

TEST(MigrationErrorCode, SqliteCategoriesAndAccessLayerKinds) {
  const std::vector<CodeCase> cases = {
      {DbError::from_sqlite(SQLITE_BUSY, ""), "SQLITE_DATABASEBUSY"},
      {DbError::from_sqlite(SQLITE_BUSY_SNAPSHOT, ""), "SQLITE_DATABASEBUSY"},
      {DbError::from_sqlite(SQLITE_CONSTRAINT_PRIMARYKEY, ""), "SQLITE_CONSTRAINTVIOLATION"},
      {DbError::from_sqlite(SQLITE_CANTOPEN, ""), "SQLITE_CANNOTOPEN"},
      {DbError::from_sqlite(SQLITE_IOERR_SHORT_READ, ""), "SQLITE_SYSTEMIOFAILURE"},
      {DbError::from_sqlite(SQLITE_NOTADB, ""), "SQLITE_NOTADATABASE"},
      {DbError::from_sqlite(SQLITE_AUTH, ""), "SQLITE_AUTHORIZATIONFORSTATEMENTDENIED"},
      {DbError::from_sqlite(SQLITE_PROTOCOL, ""), "SQLITE_FILELOCKINGPROTOCOLFAILED"},
      {DbError::from_sqlite(SQLITE_ERROR, ""), "SQLITE_UNKNOWN"},
      {DbError::layer(DbError::Kind::no_rows, "x"), "MIGRATION_SQLITEDB_NO_ROWS"},
      {DbError::layer(DbError::Kind::integral_oor, "x"), "MIGRATION_SQLITEDB_INTEGRAL_OOR"},
      {DbError::layer(DbError::Kind::execute_returned_results, "x"),
       "MIGRATION_SQLITEDB_EXECUTE_RETURNED_RESULTS"},
      {DbError::layer(DbError::Kind::other, "x"), "MIGRATION_SQLITEDB_OTHER"},
  };
  for (const auto& c : cases) EXPECT_EQ(migration_error_code(c.error), c.code) << c.error.message();
}

TEST(MigrationErrorCode, ABusyDatabaseAtOpenGivesDatabaseBusy) {
  tavio::testing::TempDir dir("sync-store");
  auto path = dir.path() / "sync_tracking.db";
  auto holder = DbConnection::open(path, DbConnection::Mode::read_write_create);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(
      holder->execute_batch("CREATE TABLE t (x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);"));
  auto opened = SyncStorage::open(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(migration_error_code(opened.error()), "SQLITE_DATABASEBUSY");
}

class Marker : public ::testing::Test {
 protected:
  tavio::testing::TempDir dir_{"marker"};
  fs::path path_ = migration_marker_path(dir_.path());
  fs::path tmp_ = path_.parent_path() / "migration_failure.json.tmp";
};

TEST_F(Marker, WritesIndentedJsonThroughATemporaryTwinAndReadsItBack) {
  dir_.write_file("Tavio_data/quorvelle/migration_failure.json.tmp", "stale");
  tavio::testing::LogCapture logs;
  failure_marker::write(path_, kFailure);
  EXPECT_FALSE(fs::exists(tmp_));
  EXPECT_EQ(tavio::testing::read_file(path_), kFailure.to_json().dump(2));
  EXPECT_EQ(failure_marker::read(path_), kFailure);
  // A newer failure replaces the older one.
  MigrationOutcome newer{0, 0, 3, "SQLITE_CANNOTOPEN", "2025-02-01T00:00:00.000Z"};
  failure_marker::write(path_, newer);
  EXPECT_EQ(failure_marker::read(path_), newer);
  EXPECT_TRUE(warnings(logs).empty());
}

TEST_F(Marker, ReadingIsLenientWhereItMayBeAndQuietWhenThereIsNoFile) {
  struct Case {
    const char* text;
    std::optional<MigrationOutcome> expected;
  };
  const std::vector<Case> cases = {
      {R"({"fromVersion":1,"toVersion":1,"targetVersion":3})",
       MigrationOutcome{1, 1, 3, std::nullopt, std::nullopt}},
      {R"({"fromVersion":1,"toVersion":1,"targetVersion":3,"errorCode":null,"timestamp":null,"extra":[1]})",
       MigrationOutcome{1, 1, 3, std::nullopt, std::nullopt}},
      {R"({"fromVersion":1,"targetVersion":3})", std::nullopt},
      {R"({"fromVersion":-1,"toVersion":1,"targetVersion":3})", std::nullopt},
      {R"({"fromVersion":1,"toVersion":4294967296,"targetVersion":3})", std::nullopt},
      {R"({"fromVersion":1,"fromVersion":2,"toVersion":1,"targetVersion":3})", std::nullopt},
      {R"({"fromVersion":1,"toVersion":1,"targetVersion":3,"errorCode":5})", std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) {
    dir_.write_file("Tavio_data/quorvelle/migration_failure.json", c.text);
    tavio::testing::LogCapture logs;
    EXPECT_EQ(failure_marker::read(path_), c.expected) << c.text;
    auto w = warnings(logs);
    if (c.expected) {
      EXPECT_TRUE(w.empty()) << c.text;
    } else {
      EXPECT_EQ(w,
                std::vector<std::string>{
                    "[storage] migration_failure marker is malformed; treating as missing"})
          << c.text;
    }
  }
  fs::remove(path_);
  tavio::testing::LogCapture logs;
  EXPECT_EQ(failure_marker::read(path_), std::nullopt);
  failure_marker::remove(path_);
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(Marker, FileSystemFailuresAreLoggedAndSwallowed) {
  // A marker path that is a folder: reading, replacing and deleting it all fail.
  fs::create_directories(path_ / "inside");
  tavio::testing::LogCapture logs;
  EXPECT_EQ(failure_marker::read(path_), std::nullopt);
  failure_marker::write(path_, kFailure);
  EXPECT_FALSE(fs::exists(tmp_));
  failure_marker::remove(path_);
  EXPECT_EQ(warnings(logs),
            (std::vector<std::string>{"[storage] could not read migration_failure marker; ignoring",
                                      "[storage] marker rename failed",
                                      "[storage] could not delete migration_failure marker"}));
  for (const auto& r : logs.records()) {
    ASSERT_EQ(r.fields.size(), 2u);
    EXPECT_EQ(r.fields[0].key, "error");
    EXPECT_EQ(r.fields[1].key, "path");
  }

  // The store folder cannot be made: a file stands where it should be.
  tavio::testing::TempDir other("marker");
  other.write_file("Tavio_data", "a file");
  logs.clear();
  failure_marker::write(migration_marker_path(other.path()), kFailure);
  EXPECT_EQ(warnings(logs), std::vector<std::string>{
                                "[storage] could not create marker dir; skipping marker write"});
}

TEST(MigrationReportRules, AReportExistsForAnEarlierFailureOrAMigrationOnly) {
  const MigrationOutcome migrated{1, 3, 3, std::nullopt, std::nullopt};
  const MigrationOutcome unchanged{3, 3, 3, std::nullopt, std::nullopt};
  const MigrationOutcome newer_file{7, 7, 3, std::nullopt, std::nullopt};
  EXPECT_EQ(build_migration_report(std::nullopt, unchanged), std::nullopt);
  EXPECT_EQ(build_migration_report(std::nullopt, newer_file), std::nullopt);
  EXPECT_EQ(build_migration_report(std::nullopt, migrated),
            (MigrationReport{std::nullopt, migrated}));
  EXPECT_EQ(build_migration_report(kFailure, unchanged), (MigrationReport{kFailure, unchanged}));
}

class Consume : public test::StoreTest {};

TEST_F(Consume, TheReportIsHandedOverOnceAndTheMarkerGoesOnEveryCall) {
  const auto marker = migration_marker_path(dir_.path());
  failure_marker::write(marker, kFailure);
  const MigrationOutcome current{3, 3, 3, std::nullopt, std::nullopt};
  QuorvelleSyncState state(open_store(), MigrationReport{kFailure, current});
  runtime::Runtime rt;
  tavio::testing::LogCapture logs;

  auto first = rt.block_on(consume_migration_report(state, dir_.path(), rt));
  EXPECT_EQ(first, (MigrationReport{kFailure, current}));
  EXPECT_FALSE(fs::exists(marker));
  auto second = rt.block_on(consume_migration_report(state, dir_.path(), rt));
  EXPECT_EQ(second, std::nullopt);
  EXPECT_TRUE(warnings(logs).empty());

  // Without a data folder the slot is still emptied; the marker is left alone.
  QuorvelleSyncState other(open_store(), MigrationReport{std::nullopt, current});
  failure_marker::write(marker, kFailure);
  EXPECT_TRUE(rt.block_on(consume_migration_report(other, std::nullopt, rt)).has_value());
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(rt.block_on(consume_migration_report(other, std::nullopt, rt)), std::nullopt);
}

}  // namespace
}  // namespace tavio::app::quorvelle::storage
