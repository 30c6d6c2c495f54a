// The set-up flag's command and its log line, and the once-only migration report with the
// failure marker's deletion, on a headless application with a real store in its data folder.

#include "app/quorvelle/setup_state/setup_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/quorvelle/integration_state.h"
#include "app/quorvelle/storage/store_paths.h"
#include "app/quorvelle/storage/sync_state.h"
#include "app/utils/headless_test_app.h"
#include "shell/path_resolver.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The flag starts out false, so false, true, true, false holds two changes, and just those two may
// be logged.
TEST(SetupCommands, TheFlagLogsOnlyItsChanges) {
  ::tavio::app::test::HeadlessApp app;
  // With no state managed yet, the command must answer with its error and not crash.
  SetupCommands commands;
  const CommandContext ctx{app.handle(), "main"};
  EXPECT_EQ(app.runtime->block_on(commands.quorvelle_setup_set_active(true, ctx)),
            std::unexpected(json("QUORVELLE_SETUP_STATE_NOT_INITIALIZED")));

  auto state = std::make_shared<QuorvelleSetupState>();
  ASSERT_TRUE(app.handle().manage(state));
  // Capturing starts after the rejected call, so the expected list covers the loop alone.
  tavio::testing::LogCapture logs;
  for (bool value : {false, true, true, false}) {
    EXPECT_TRUE(app.runtime->block_on(commands.quorvelle_setup_set_active(value, ctx)).has_value());
    EXPECT_EQ(state->active.load(), value);
  }
  EXPECT_EQ(logs.messages_for("app::quorvelle::setup_state"),
            (std::vector<std::string>{"[quorvelle/setup_state] active = true",
                                      "[quorvelle/setup_state] active = false"}));
}

// Gives each test its own data folder and application, with helpers to plant a failure marker,
// register a store with a chosen report and call the command.
class MigrationOutcomeTest : public ::testing::Test {
 protected:
  fs::path data_dir() { return *app.handle().path().resolve(shell::BaseDirectory::app_local_data); }
  fs::path marker() { return storage::migration_marker_path(data_dir()); }
  void write_marker() {
    fs::create_directories(marker().parent_path());
    std::ofstream(marker()) << "{}";
  }
  // A failed ASSERT in here returns from this helper alone; the test body goes on.
  void manage_store(std::optional<storage::MigrationReport> report) {
    auto opened = storage::SyncStorage::open(dir.path() / "sync_tracking.db");
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(
        app.handle().manage(setup_sync_storage(std::move(opened->storage), std::move(report))));
  }
  json consume() {
    auto answer =
        app.runtime->block_on(commands.quorvelle_consume_migration_outcome({app.handle(), "main"}));
    // EXPECT is used because ASSERT needs a function that returns void. The "rejected" placeholder
    // equals neither null nor a report, so the caller's comparison fails as well.
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : json("rejected");
  }

  // Member order matters: the folder exists before the variables point into it, and both variables
  // are set before the application is built. Destruction runs the other way, so the application
  // goes before its folder.
  tavio::testing::TempDir dir{"migration-outcome"};
  tavio::testing::ScopedEnv home{"HOME", dir.path().string()};
  tavio::testing::ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  ::tavio::app::test::HeadlessApp app;
  SetupCommands commands;
};

TEST_F(MigrationOutcomeTest, TheReportIsHandedOverOnceAndTheMarkerGoes) {
  storage::MigrationReport report;
  // An upgrade from version 3 to 5 that reached its target; the empty error code must leave no key
  // in the JSON.
  report.current = storage::MigrationOutcome{3, 5, 5, std::nullopt, "2026-01-02T03:04:05.000Z"};
  manage_store(report);
  write_marker();
  EXPECT_EQ(consume(), json::parse(R"({"current":{"fromVersion":3,"toVersion":5,"targetVersion":5,)"
                                   R"("timestamp":"2026-01-02T03:04:05.000Z"}})"));
  EXPECT_FALSE(fs::exists(marker()));
  // No report any more; a marker written since is still deleted.
  write_marker();
  // The first call took the report, so the second answers null although the store is still
  // registered.
  EXPECT_EQ(consume(), nullptr);
  EXPECT_FALSE(fs::exists(marker()));
}

// The report lives in the store's state and the marker is found through the data folder, so losing
// the folder must affect the marker alone.
TEST(MigrationOutcome, WithoutADataFolderTheReportStillComesAndTheMarkerStays) {
  tavio::testing::TempDir dir{"migration-no-folder"};
  const fs::path marker = storage::migration_marker_path(dir.path());
  fs::create_directories(marker.parent_path());
  std::ofstream(marker) << "{}";
  // Neither HOME nor XDG_DATA_HOME: the per-application folder cannot be resolved.
  tavio::testing::ScopedEnv home{"HOME", ""};
  tavio::testing::ScopedEnv data{"XDG_DATA_HOME", ""};
  // Both variables are removed before the application is constructed, so it never sees a home
  // folder.
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  ::tavio::app::test::HeadlessApp app;
  // Checks the premise: if the folder did resolve, the rest of the test would prove nothing.
  ASSERT_FALSE(app.handle().path().resolve(shell::BaseDirectory::app_local_data).has_value());
  auto opened = storage::SyncStorage::open(dir.path() / "sync_tracking.db");
  ASSERT_TRUE(opened.has_value());
  storage::MigrationReport report;
  // A failed upgrade that stayed at version 2 on the way to 5. It has no timestamp, so that key
  // must be absent below.
  report.previous_failure = storage::MigrationOutcome{2, 2, 5, "SQLITE_BUSY", std::nullopt};
  ASSERT_TRUE(app.handle().manage(setup_sync_storage(std::move(opened->storage), report)));
  SetupCommands commands;
  auto answer =
      app.runtime->block_on(commands.quorvelle_consume_migration_outcome({app.handle(), "main"}));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer,
            json::parse(R"({"previousFailure":{"fromVersion":2,"toVersion":2,"targetVersion":5,)"
                        R"("errorCode":"SQLITE_BUSY"}})"));
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace tavio::app::quorvelle
