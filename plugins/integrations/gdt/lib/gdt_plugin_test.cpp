/*
 * Drives the plugin through a harness, with a temporary home folder and captured logs, so that
 * answers, the file on disk and log lines can be checked together. The tests cover registration,
 * defaults, a save and load round trip, refused arguments, a broken file and a failing save. The
 * order inside a test matters: the first harness() call runs set-up, so files that set-up is meant
 * to find are written before it.
 */
#include "plugins/integrations/gdt/lib/gdt_plugin.h"

#include <gtest/gtest.h>

#include <fstream>

#include "plugins/integrations/common/test_support/plugin_harness.h"
#include "plugins/integrations/gdt/api/config/config_store.h"
#include "plugins/integrations/gdt/lib/watcher_state.h"
#include "plugins/integrations/gdt/models/config/gdt_config_json.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"

namespace tavio::gdt {
namespace {

using integrations::test::PluginHarness;
using nlohmann::json;

class GdtPluginTest : public ::testing::Test {
 protected:
  // Has to name the same path as the store's own choice below the configuration home, or the
  // checks for a missing file would pass without meaning.
  std::filesystem::path config_file() const {
    return home_.config_home() / "tavio/gdt_config.json";
  }

  // Members are destroyed in reverse order, so the harness, declared last, goes before the log
  // capture and the temporary home it works with.
  tavio::testing::TempHome home_;
  tavio::testing::LogCapture logs_;
  // Built on first use: set-up loads (and caches) the configuration, so a test that prepares the
  // file does so first. A misspelt name is granted too, so that the shell lets it reach the plugin.
  PluginHarness& harness() {
    if (!harness_) harness_.emplace(gdt_plugin_builder(), std::vector<std::string>{"Get_gdt_config"});
    return *harness_;
  }
  std::optional<PluginHarness> harness_;
};

TEST_F(GdtPluginTest, AnswersExactlyItsNineteenCommands) {
  // This separate instance serves only to count the registered names; the state checks below go
  // through the harness.
  auto plugin = gdt_plugin_builder();
  EXPECT_EQ(plugin->command_names().size(), 19u);
  EXPECT_NE(harness().app().try_state<GdtWatcherState>(), nullptr);
  EXPECT_NE(harness().app().try_state<GdtConfigStore>(), nullptr);
  EXPECT_TRUE(logs_.contains("GDT plugin initialized"));

  // Differs from a real command in its capital G alone, so the refusal shows that names are
  // matched exactly.
  auto unknown = harness().call("Get_gdt_config");
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(unknown.text().find("not found"), std::string::npos) << unknown.text();

  EXPECT_NE(harness().app().try_state<GdtPdfServices>(), nullptr);
  // An argument the command does not know leaves its own missing: the shell's failure.
  auto unread = harness().call("validate_gdt_logo", {{"logoPath", "/tmp/x.png"}});
  EXPECT_FALSE(unread.ok);
  EXPECT_NE(unread.text().find("`path`"), std::string::npos) << unread.text();
}

TEST_F(GdtPluginTest, GetGivesTheDefaultsWithoutWritingAFile) {
  // The unknown argument must not disturb a command that takes none.
  auto got = harness().call("get_gdt_config", {{"ignored", 1}});
  ASSERT_TRUE(got.ok) << got.text();
  EXPECT_EQ(got.text(), serialize(GdtConfig{}));
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(GdtPluginTest, SaveThenGetRoundTrips) {
  // Starting from the complete default document lets the answer be compared as a whole, including
  // the settings left unchanged.
  json config = json::parse(serialize(GdtConfig{}));
  config["enabled"] = true;
  config["outputFolder"] = "/srv/out";
  config["pdfSettings"]["paperSize"] = "Letter";
  config["sectionCategoryMapping"] =
      json::array({{{"sectionName", "Befund"}, {"categoryCode", "BE"}}});
  config["notAKey"] = "dropped";
  auto saved = harness().call("save_gdt_config", {{"config", config}});
  ASSERT_TRUE(saved.ok) << saved.text();
  EXPECT_EQ(saved.text(), "null");

  auto got = harness().call("get_gdt_config");
  ASSERT_TRUE(got.ok) << got.text();
  // The unknown key is accepted on saving but not kept, so it has to leave the expectation too.
  config.erase("notAKey");
  EXPECT_EQ(json::parse(got.text()), config);
  // Reads the file itself, since the answer alone could come from the cached configuration.
  const GdtConfig on_disk = parse_gdt_config(testing::read_all(config_file())).value();
  EXPECT_EQ(serialize(on_disk), got.text());
  EXPECT_TRUE(logs_.contains("Saving GDT configuration"));
}

TEST_F(GdtPluginTest, AnUnreadableConfigArgumentFailsBeforeTheBody) {
  auto missing = harness().call("save_gdt_config");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text().find("`config`"), std::string::npos) << missing.text();
  // The value is close to a valid one, `utf8`, yet is refused: variant names have to match
  // exactly.
  auto wrong = harness().call("save_gdt_config", {{"config", {{"encoding", "utf-8"}}}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.value,
            "invalid args `config` for command `save_gdt_config`: unknown variant `utf-8`, "
            "expected `windows1252` or `utf8`");
  // The command logs this line after both argument checks, so its absence shows that it stopped
  // before reaching the store.
  EXPECT_FALSE(logs_.contains("Saving GDT configuration"));
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(GdtPluginTest, ABrokenFileFailsTheGetWithItsParseError) {
  std::filesystem::create_directories(config_file().parent_path());
  // Written before the first harness() call, because set-up already loads the configuration.
  std::ofstream(config_file()) << "{not json";
  auto got = harness().call("get_gdt_config");
  ASSERT_FALSE(got.ok);
  EXPECT_EQ(got.code(), "INTEGRATION_GDT_INTERNAL");
  const std::string message = got.value["message"];
  // Only the beginning is compared; the rest is the parser's own wording. "Failed to load
  // configuration: " is added by the command, what follows comes from the store.
  EXPECT_TRUE(message.starts_with(
      "Failed to load configuration: Failed to parse field config: Failed to parse config: "))
      << message;
  EXPECT_TRUE(logs_.contains("Failed to load GDT config: Failed to parse field config:"));
}

TEST_F(GdtPluginTest, AFailedSaveRejectsWithTheStoresText) {
  // A file where the configuration folder belongs: loads find no document, saves fail.
  std::filesystem::create_directories(home_.config_home());
  std::ofstream(home_.config_home() / "tavio") << "not a folder";
  // An empty object is a valid configuration, so the failure comes from the store and not from the
  // argument check.
  auto saved = harness().call("save_gdt_config", {{"config", json::object()}});
  ASSERT_FALSE(saved.ok);
  EXPECT_EQ(
      saved.text(),
      R"({"message":"Failed to save configuration: File error: Not a directory","error_code":"INTEGRATION_GDT_INTERNAL"})");
  EXPECT_TRUE(logs_.contains("Failed to save GDT config: File error: Not a directory"));
  // The refused record must not show up afterwards: the answer is still the defaults.
  auto got = harness().call("get_gdt_config");
  ASSERT_TRUE(got.ok) << got.text();
  EXPECT_EQ(got.text(), serialize(GdtConfig{}));
}

}  // namespace
}  // namespace tavio::gdt
