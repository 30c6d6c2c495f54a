#include "plugins/integrations/gdt/api/config/config_store.h"

#include <gtest/gtest.h>

#include "plugins/integrations/gdt/io/fault_injecting_file_system.h"
#include "plugins/integrations/gdt/models/config/gdt_config_json.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

using namespace std::chrono_literals;
using FaultFs = testing::FaultInjectingFileSystem;

class ConfigStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return roaming_.path() / "tavio"; }
  std::filesystem::path file() const { return folder() / "gdt_config.json"; }
  GdtConfigStore store(std::shared_ptr<FileSystem> fs = real_file_system()) {
    return GdtConfigStore(
        std::move(fs), [this] { return std::optional(roaming_.path()); }, rt_.clock());
  }
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  tavio::testing::LogCapture logs_;
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
  testing::TempFolder roaming_;
};

TEST_F(ConfigStoreTest, FirstLoadMakesTheFolderAndGivesTheDefaults) {
  auto s = store();
  auto config = s.load();
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(*config, GdtConfig{});
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  EXPECT_TRUE(folder_names().empty());
  EXPECT_TRUE(logs_.contains("Config file not found, using defaults"));
  EXPECT_TRUE(logs_.contains("Config loaded, enabled=false, pvs_gdt_id="));
}

TEST_F(ConfigStoreTest, LoadsAreServedFromTheCacheForFiveSeconds) {
  auto s = store();
  ASSERT_TRUE(s.load());
  GdtConfig edited;
  edited.pvsGdtId = "EDITED";
  std::filesystem::create_directories(folder());
  roaming_.write("tavio/gdt_config.json", to_pretty_json(edited));

  rt_.advance(4999ms);
  EXPECT_EQ(s.load().value(), GdtConfig{});
  EXPECT_TRUE(logs_.contains("Config cache hit, age_secs=4"));
  rt_.advance(1ms);
  EXPECT_EQ(s.load().value(), edited);
  EXPECT_TRUE(logs_.contains("Config loaded, enabled=false, pvs_gdt_id=EDITED"));
}

TEST_F(ConfigStoreTest, SaveReplacesTheFileAndEmptiesTheCache) {
  auto s = store();
  ASSERT_TRUE(s.load());
  GdtConfig c;
  c.enabled = true;
  c.outputFilename = "PVS.GDT";
  ASSERT_TRUE(s.save(c));
  EXPECT_EQ(testing::read_all(file()), to_pretty_json(c));
  EXPECT_EQ(s.load().value(), c);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"gdt_config.json"});
  EXPECT_TRUE(logs_.contains("Config saved and cache invalidated, path=" + file().string()));
}

TEST_F(ConfigStoreTest, AFailedSaveKeepsTheOldDocumentWhole) {
  auto fs = std::make_shared<FaultFs>();
  auto s = store(fs);
  GdtConfig old;
  old.pvsGdtId = "OLD";
  ASSERT_TRUE(s.save(old));
  ASSERT_TRUE(s.load());  // cached

  GdtConfig next;
  next.pvsGdtId = "NEW";
  fs->fail(FaultFs::Op::rename, file(), IoError::from_errno(ENOSPC));
  auto saved = s.save(next);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().error_code(), "INTEGRATION_GDT_FILE_ERROR");
  EXPECT_EQ(testing::read_all(file()), to_pretty_json(old));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"gdt_config.json"});
  EXPECT_EQ(s.load().value(), old) << "the cache was not emptied by a failed save";

  fs->fail_any(FaultFs::Op::create_new_synced, IoError::from_errno(EIO));
  EXPECT_FALSE(s.save(next));
  EXPECT_EQ(testing::read_all(file()), to_pretty_json(old));
}

TEST_F(ConfigStoreTest, ALoadOverlappingASaveDoesNotCacheItsOlderRecord) {
  auto fs = std::make_shared<FaultFs>();
  auto s = store(fs);
  GdtConfig old;
  old.pvsGdtId = "OLD";
  ASSERT_TRUE(s.save(old));
  // A save finishes while this load reads the disk.
  fs->set_before([&](FaultFs::Op op, const std::filesystem::path& path) {
    if (op == FaultFs::Op::read && path == file()) s.invalidate_cache();
  });
  EXPECT_EQ(s.load().value(), old);
  fs->set_before(nullptr);
  GdtConfig saved;
  saved.pvsGdtId = "NEW";
  roaming_.write("tavio/gdt_config.json", to_pretty_json(saved));
  EXPECT_EQ(s.load().value(), saved);
}

TEST_F(ConfigStoreTest, BrokenDocumentsFailEveryLoadAndAreNotCached) {
  auto s = store();
  std::filesystem::create_directories(folder());
  for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
           {"", "Failed to parse field config: Failed to parse config: "},
           {"{\"enabled\": null}",
            "Failed to parse field config: Failed to parse config: invalid type: null, expected a "
            "boolean at line 1 column 13"},
       }) {
    roaming_.write("tavio/gdt_config.json", text);
    for (int i = 0; i < 2; ++i) {
      auto config = s.load();
      ASSERT_FALSE(config) << text;
      EXPECT_EQ(config.error().error_code(), "INTEGRATION_GDT_PARSE_ERROR");
      EXPECT_TRUE(config.error().display().starts_with(message)) << config.error().display();
      EXPECT_TRUE(config.error().display().find(" at line 1 column ") != std::string::npos);
    }
  }
  roaming_.write("tavio/gdt_config.json", "{\"pvsGdtId\": \"\xFF\"}");
  EXPECT_EQ(s.load().error().error_code(), "INTEGRATION_GDT_FILE_ERROR");
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());
  EXPECT_EQ(s.load().error().error_code(), "INTEGRATION_GDT_FILE_ERROR");
}

TEST_F(ConfigStoreTest, FolderFailures) {
  GdtConfigStore nowhere(
      real_file_system(), [] { return std::optional<std::filesystem::path>(); }, rt_.clock());
  EXPECT_EQ(nowhere.load().error().display(),
            "Encoding error: Could not determine config directory");
  EXPECT_EQ(nowhere.save(GdtConfig{}).error().display(),
            "Encoding error: Could not determine config directory");

  auto fs = std::make_shared<FaultFs>();
  fs->fail(FaultFs::Op::create_directories, folder(), IoError::from_errno(EACCES));
  EXPECT_EQ(store(fs).load().error().display(), "File error: Permission denied");
}

TEST_F(ConfigStoreTest, WriteTest) {
  FaultFs fs;
  EXPECT_TRUE(check_folder_writable(fs, roaming_.path()));
  EXPECT_FALSE(std::filesystem::exists(roaming_.path() / ".tavio_write_test"));
  roaming_.write(".tavio_write_test", "old content");
  EXPECT_TRUE(check_folder_writable(fs, roaming_.path()));
  EXPECT_FALSE(std::filesystem::exists(roaming_.path() / ".tavio_write_test"));
  EXPECT_FALSE(check_folder_writable(fs, roaming_.path() / "missing"));
  fs.fail(FaultFs::Op::write, roaming_.path() / ".tavio_write_test", IoError::from_errno(EROFS));
  EXPECT_FALSE(check_folder_writable(fs, roaming_.path()));
}

}  // namespace
}  // namespace tavio::gdt
