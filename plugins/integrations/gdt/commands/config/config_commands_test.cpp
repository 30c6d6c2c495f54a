/*
 * Checks the table of practice systems directly, then drives the three configuration commands
 * through a plugin harness with a temporary home. The command test goes from a default
 * configuration, which is reported as invalid, to one with two real folders, which passes. It ends
 * by showing that no configuration file was created and that a missing argument is refused.
 */
#include "plugins/integrations/gdt/commands/config/config_commands.h"

#include <gtest/gtest.h>

#include "plugins/integrations/common/test_support/plugin_harness.h"
#include "plugins/integrations/gdt/api/config/validation.h"
#include "plugins/integrations/gdt/lib/gdt_plugin.h"
#include "plugins/integrations/gdt/test_support/config_file.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

using nlohmann::json;

TEST(PvsSystemsTest, SixteenValidRowsInTableOrder) {
  auto rows = pvs_system_list();
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows.front().name, "CGM ALBIS");
  EXPECT_EQ(rows.front().gdtId, "ALBIS01");
  // This row's id is in lower case, unlike the other named systems, so the check guards its exact
  // spelling.
  EXPECT_EQ(rows[13].gdtId, "tomedo");
  EXPECT_EQ(rows.back().name, "Other / Custom");
  EXPECT_EQ(rows.back().gdtId, "");
  for (const auto& row : rows) {
    // The custom row has no id to validate and is passed over.
    if (!row.gdtId.empty()) {
      EXPECT_EQ(validate_gdt_id(row.gdtId, "id"), std::nullopt) << row.name;
    }
  }
}

TEST(GdtConfigCommandsTest, ChecksWorkOnTheSentConfigurationAndStoreNothing) {
  tavio::testing::TempHome home;
  tavio::testing::LogCapture logs;
  testing::TempFolder in;
  testing::TempFolder out;
  integrations::test::PluginHarness harness(gdt_plugin_builder());

  auto systems = harness.call("get_pvs_systems");
  ASSERT_TRUE(systems.ok);
  EXPECT_EQ(systems.value.size(), 16u);
  EXPECT_EQ(systems.value[0].dump(), R"({"name":"CGM ALBIS","gdtId":"ALBIS01"})");

  // A default configuration has neither folder nor practice-system id, which gives two errors and
  // one warning. The call itself still succeeds, because findings are a result and not a refusal.
  json config = json::parse(serialize(GdtConfig{}));
  auto invalid = harness.call("validate_gdt_config", {{"config", config}});
  ASSERT_TRUE(invalid.ok) << invalid.text();
  EXPECT_EQ(invalid.text(),
            R"j({"isValid":false,"errors":["GDT input folder is not configured","GDT output folder is not configured"],"warnings":["PVS GDT-ID is not configured (will use default)"]})j");

  config["inputFolder"] = in.path().string();
  config["outputFolder"] = out.path().string();
  auto tested = harness.call("test_gdt_connection", {{"config", config}});
  ASSERT_TRUE(tested.ok) << tested.text();
  EXPECT_EQ(tested.text(), R"({"success":true,"message":"","folderOk":true})");
  EXPECT_TRUE(logs.contains("Testing GDT connection"));
  // Two checks have run by now, so a file here would mean that one of them stored what it was
  // sent.
  EXPECT_FALSE(std::filesystem::exists(testing::config_file(home)));

  // Without a `config` argument the call is refused before any check runs, and the text names the
  // argument.
  auto unreadable = harness.call("test_gdt_connection");
  EXPECT_FALSE(unreadable.ok);
  EXPECT_NE(unreadable.text().find("`config`"), std::string::npos);
  harness.exit();
}

}  // namespace
}  // namespace tavio::gdt
