// The real program's start-up and the device store: the store is made (and migrated) in the
// per-application local data folder, its temporary folder is cleaned, and a store that cannot
// be opened leaves a failure marker while the program goes on answering.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "testing/headless_driver.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavio::testing::HeadlessDriver;
using tavio::testing::HeadlessOptions;

// The store folder for a local data folder: the program's identifier, then the product folder.
fs::path store_in(const fs::path& data_home) { return data_home / "com.Tavio.dev" / "Tavio_data" / "quorvelle"; }

std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(SyncStoreBlackbox, StartUpMakesTheStoreAndCleansItsTemporaryFolder) {
  tavio::testing::TempDir data("tavio-data");
  const auto store = store_in(data.path());
  data.write_file("com.Tavio.dev/Tavio_data/quorvelle/temp/user-1/SN1/partial.mp3", "half a file");

  HeadlessDriver tavio(HeadlessOptions{.env = {{"XDG_DATA_HOME", data.path().string()}}});
  // An answer means the setup step has run.
  EXPECT_EQ(tavio.call("plugin:app|name")["ok"], "Tavio");
  EXPECT_TRUE(fs::exists(store / "sync_tracking.db"));
  EXPECT_FALSE(fs::exists(store / "temp"));
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_NE(exit.stderr_text.find("[quorvelle] Sync tracking database initialized"), std::string::npos)
      << exit.stderr_text;
  EXPECT_EQ(count(exit.stderr_text, "[storage] migrated DB schema"), 6u);
  EXPECT_NE(exit.stderr_text.find("[quorvelle] Temp directory cleaned"), std::string::npos);
  EXPECT_FALSE(fs::exists(store / "migration_failure.json"));

  // The next start finds the schema it left.
  HeadlessDriver again(HeadlessOptions{.env = {{"XDG_DATA_HOME", data.path().string()}}});
  EXPECT_EQ(again.call("plugin:app|name")["ok"], "Tavio");
  auto second = again.finish();
  EXPECT_NE(second.stderr_text.find("[quorvelle] Sync tracking database initialized"), std::string::npos);
  EXPECT_EQ(count(second.stderr_text, "[storage] migrated DB schema"), 0u) << second.stderr_text;
}

TEST(SyncStoreBlackbox, AStoreThatCannotOpenLeavesAMarkerAndTheProgramGoesOn) {
  tavio::testing::TempDir data("tavio-data");
  const auto store = store_in(data.path());
  fs::create_directories(store / "sync_tracking.db");  // a folder where the database belongs
  data.write_file("com.Tavio.dev/Tavio_data/quorvelle/temp/x.bin", "x");

  HeadlessDriver tavio(HeadlessOptions{.env = {{"XDG_DATA_HOME", data.path().string()}}});
  EXPECT_EQ(tavio.call("plugin:app|name")["ok"], "Tavio");
  EXPECT_FALSE(fs::exists(store / "temp"));
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_NE(exit.stderr_text.find("[quorvelle] Failed to initialize sync tracking DB"), std::string::npos)
      << exit.stderr_text;

  std::ifstream in(store / "migration_failure.json");
  auto marker = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(marker.is_object());
  EXPECT_EQ(marker["fromVersion"], 0);
  EXPECT_EQ(marker["toVersion"], 0);
  EXPECT_EQ(marker["targetVersion"], 6);
  EXPECT_EQ(marker["errorCode"], "SQLITE_CANNOTOPEN");
  EXPECT_TRUE(marker["timestamp"].is_string());
}

}  // namespace
