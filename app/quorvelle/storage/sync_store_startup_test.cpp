// The start-up sequence of the store over several starts of the program: first start, a
// store that cannot be opened, the start after it, and the temporary folder.

#include "app/quorvelle/storage/sync_store_startup.h"

#include <gtest/gtest.h>

#include "app/quorvelle/storage/failure_marker.h"
#include "app/quorvelle/storage/migrations.h"
#include "app/quorvelle/storage/store_paths.h"
#include "app/quorvelle/storage/store_test_support.h"
#include "app/quorvelle/storage/sync_state.h"
#include "runtime/runtime.h"
#include "shell/path_resolver.h"
#include "testing/log_capture.h"

namespace tavio::app::quorvelle {
namespace {

namespace fs = std::filesystem;
using storage::MigrationOutcome;
using storage::MigrationReport;

// The result points into `records`, so the vector must outlive it. The first match wins, and no
// match gives null.
const log::Record* find(const std::vector<log::Record>& records, std::string_view message) {
  for (const auto& r : records)
    if (r.message == message) return &r;
  return nullptr;
}

std::string field(const log::Record& r, std::string_view key) {
  for (const auto& f : r.fields)
    if (f.key == key) return f.value;
  return "<none>";
}

// Each test gets a fresh fixture, and the folder behind `data()` plays the part of the
// application's data folder. Several starts of the program are several `open_sync_store` calls on
// that one folder.
class StoreStartup : public storage::test::StoreTest {
 protected:
  const fs::path& data() const { return dir_.path(); }
  // Runs the coroutine to its end on the test's own runtime. Taking has effects: the state gives
  // its report up, and a marker on disk is deleted.
  std::optional<MigrationReport> take(QuorvelleSyncState& state) {
    return rt_.block_on(consume_migration_report(state, data(), rt_));
  }
  runtime::Runtime rt_;
};

TEST_F(StoreStartup, AFirstStartMigratesAndOffersThatOnceAndALaterStartOffersNothing) {
  {
    tavio::testing::LogCapture logs;
    auto opened = open_sync_store(data());
    ASSERT_TRUE(opened);
    // The new file goes from version 0 to 6, with 6 as the target and both optional parts empty.
    EXPECT_EQ(opened->outcome, (MigrationOutcome{0, 6, 6, std::nullopt, std::nullopt}));
    EXPECT_TRUE(fs::exists(storage::sync_db_path(data())));
    EXPECT_EQ(take(*opened->state), (MigrationReport{std::nullopt, opened->outcome}));
    // The same state gives its report once; a second request finds nothing.
    EXPECT_EQ(take(*opened->state), std::nullopt);
  }
  // The block above has let go of its state, so this stands for a new start on the same folder.
  // The file is already at 6, and an outcome of 6 to 6 is no news: there is an outcome but no
  // report.
  auto again = open_sync_store(data());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->outcome, (MigrationOutcome{6, 6, 6, std::nullopt, std::nullopt}));
  EXPECT_EQ(take(*again->state), std::nullopt);
}

TEST_F(StoreStartup, AStoreThatCannotMigrateLeavesAMarkerThatTheNextGoodStartReports) {
  // A version-2 file whose next steps cannot all run: an index has the name of a table to make.
  {
    // The inner block ends this connection before the start below opens the same file.
    auto db = raw();
    ASSERT_TRUE(storage::migrations::migrate_v0_to_v1(db));
    ASSERT_TRUE(storage::migrations::migrate_v1_to_v2(db));
    // SQLite keeps tables and indexes in one namespace, so creating a table named
    // kept_recording_keys fails on this index. With `user_version` at 2, the steps to 3 and 4
    // still succeed and the step from 4 is the one that fails.
    ASSERT_TRUE(
        db.execute_batch("CREATE INDEX kept_recording_keys ON sync_tracking(device_filename); "
                         "PRAGMA user_version = 2;"));
  }
  {
    tavio::testing::LogCapture logs;
    EXPECT_FALSE(open_sync_store(data()).has_value());
    auto marker = storage::failure_marker::read(storage::migration_marker_path(data()));
    ASSERT_TRUE(marker);
    // The steps before the one that failed stay committed.
    EXPECT_EQ(marker->from_version, 4u);
    // Both ends read 4, the version the file had reached, and not the 2 it began with. Only the
    // target tells how far the start meant to go.
    EXPECT_EQ(marker->to_version, 4u);
    EXPECT_EQ(marker->target_version, 6u);
    EXPECT_EQ(marker->error_code, "SQLITE_UNKNOWN");
    EXPECT_TRUE(marker->timestamp);
    // Kept in a local variable because `find` returns a pointer into it.
    auto records = logs.records();
    const auto* line = find(records, "[quorvelle] Failed to initialize sync tracking DB");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->level, log::Level::error);
    EXPECT_EQ(field(*line, "db"), storage::sync_db_path(data()).string());
    EXPECT_EQ(field(*line, "from_version"), "4");
    EXPECT_EQ(field(*line, "target_version"), "6");
    // The code does not tell the cause, so the log line must carry SQLite's own text, which names
    // the clashing index.
    EXPECT_NE(field(*line, "error").find("already an index named kept_recording_keys"),
              std::string::npos);
    EXPECT_EQ(field(*line, "error_code"), "SQLITE_UNKNOWN");
  }
  // Read before the next start because taking the report deletes the file, and the comparison
  // below needs the failure as it was written.
  auto previous = storage::failure_marker::read(storage::migration_marker_path(data()));

  // The file is replaced; the next start opens and reports the earlier failure with its own.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path_.string() + suffix);
  auto opened = open_sync_store(data());
  ASSERT_TRUE(opened);
  // Opening reads the marker but leaves it in place. Only taking the report removes it, so a
  // program that ends before that still finds the failure at its next start.
  EXPECT_TRUE(fs::exists(storage::migration_marker_path(data())));
  EXPECT_EQ(take(*opened->state), (MigrationReport{previous, opened->outcome}));
  EXPECT_FALSE(fs::exists(storage::migration_marker_path(data())));
}

TEST_F(StoreStartup, AnUnreadableFileIsRecordedAtVersionZero) {
  // SQLite cannot open a folder as a database, so this start fails before any migration step runs.
  fs::create_directories(db_path_);  // a folder where the database should be
  tavio::testing::LogCapture logs;
  EXPECT_FALSE(open_sync_store(data()).has_value());
  auto marker = storage::failure_marker::read(storage::migration_marker_path(data()));
  ASSERT_TRUE(marker);
  // No version could be read from the file, so the marker falls back to 0 for both ends.
  EXPECT_EQ(marker->from_version, 0u);
  EXPECT_EQ(marker->to_version, 0u);
  EXPECT_EQ(marker->error_code, "SQLITE_CANNOTOPEN");
}

TEST_F(StoreStartup, TheTemporaryFolderIsRemovedWithItsContentAndAMissingOneIsNoFailure) {
  dir_.write_file("Tavio_data/quorvelle/temp/user-1/SN1/partial.mp3", "x");
  // The offline cache is a sibling of the temporary folder under the same parent, so this file
  // shows that the removal does not reach beyond `temp`.
  dir_.write_file("Tavio_data/quorvelle/offline-cache/user-1/SN1/kept.mp3", "y");
  tavio::testing::LogCapture logs;
  clean_sync_store_temp_dir(data());
  EXPECT_FALSE(fs::exists(storage::temp_dir(data())));
  EXPECT_TRUE(fs::exists(dir_.path() / "Tavio_data/quorvelle/offline-cache/user-1/SN1/kept.mp3"));
  // The folder is already gone here, and the call must log the same success line as the first one.
  clean_sync_store_temp_dir(data());
  // The whole list is compared, so an extra warning from either call would fail the test too.
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"[quorvelle] Temp directory cleaned",
                                                       "[quorvelle] Temp directory cleaned"}));
}

// These checks only build paths; nothing has to exist under `base`.
TEST(StorePaths, UserIdsAndSerialsBecomeOneFolderEachOrAreRefused) {
  const fs::path base = "/data/com.Tavio.app";
  EXPECT_EQ(storage::sync_db_path(base),
            "/data/com.Tavio.app/Tavio_data/quorvelle/sync_tracking.db");
  EXPECT_EQ(storage::migration_marker_path(base),
            "/data/com.Tavio.app/Tavio_data/quorvelle/migration_failure.json");
  EXPECT_EQ(storage::temp_dir(base), "/data/com.Tavio.app/Tavio_data/quorvelle/temp");
  // A "|" in a user id is kept as it is, since it does not split the path into folders.
  EXPECT_EQ(storage::offline_cache_path(base, "auth0|abc", "SN-1"),
            fs::path("/data/com.Tavio.app/Tavio_data/quorvelle/offline-cache/auth0|abc/SN-1"));
  EXPECT_EQ(storage::temp_file_path(base, "u", "SN 1"),
            fs::path("/data/com.Tavio.app/Tavio_data/quorvelle/temp/u/SN 1"));
  // The longest one folder may take.
  const std::string longest(255, 'u');
  EXPECT_EQ(
      storage::offline_cache_path(base, longest, "SN-1"),
      fs::path("/data/com.Tavio.app/Tavio_data/quorvelle/offline-cache/" + longest + "/SN-1"));
  // Each of these could name another folder, split into two or exceed the limit: ".." climbs out,
  // "a/b" makes two levels, and 256 characters are one more than allowed. The string with a NUL is
  // given its length, because without it the text would end at "a", a valid name.
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "a/b", "../x", "a\\b", "C:", std::string("a\0b", 3),
                                std::string(256, 'u')}) {
    // Both parts are tried in both functions, since a check on the user id alone would let a bad
    // serial through.
    EXPECT_FALSE(storage::offline_cache_path(base, bad, "SN1")) << bad;
    EXPECT_FALSE(storage::offline_cache_path(base, "u", bad)) << bad;
    EXPECT_FALSE(storage::temp_file_path(base, bad, "SN1")) << bad;
    EXPECT_FALSE(storage::temp_file_path(base, "u", bad)) << bad;
  }
}

TEST(StorePaths, TheStoreLivesInThePerApplicationLocalDataFolder) {
  // The environment is passed in, so the result does not depend on the machine that runs the test.
  shell::PathResolver::Environment env;
  env.home = "/home/me";
  shell::PathResolver paths("com.Tavio.app", env);
  EXPECT_EQ(store_app_data_dir(paths), fs::path("/home/me/.local/share/com.Tavio.app"));
  // Without a home folder there is no place to derive, and the answer is an empty option instead
  // of a relative path.
  EXPECT_EQ(store_app_data_dir(shell::PathResolver("com.Tavio.app", {})), std::nullopt);
}

}  // namespace
}  // namespace tavio::app::quorvelle
