// The GDT configuration in the real program: `tavio --headless` answers the defaults without
// writing a file, saves a configuration to "gdt_config.json" under the configuration folder
// and hands the same record back.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "testing/headless_driver.h"

namespace tavio {
namespace {

using nlohmann::json;
using testing::HeadlessDriver;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(GdtBlackbox, SaveThenGetRoundTripsTheConfiguration) {
  HeadlessDriver tavio;
  const auto file = tavio.home() / ".config" / "tavio" / "gdt_config.json";

  auto defaults = tavio.call("plugin:gdt|get_gdt_config");
  ASSERT_TRUE(defaults.contains("ok")) << defaults.dump();
  EXPECT_EQ(defaults["ok"]["tavioGdtId"], "TAVIO01");
  EXPECT_EQ(defaults["ok"]["encoding"], "windows1252");
  EXPECT_EQ(defaults["ok"].size(), 16u);
  EXPECT_FALSE(std::filesystem::exists(file));

  json config = defaults["ok"];
  config["enabled"] = true;
  config["inputFolder"] = "/srv/gdt/in";
  config["outputFolder"] = "/srv/gdt/out";
  config["pvsGdtId"] = "ALBIS01";
  config["outputFilename"] = "PVS.GDT";
  config["encoding"] = "utf8";
  config["pdfSettings"]["margins"]["left"] = 12.5;
  config["patientMapping"]["genderDisplay"]["other"] = "d\xC3\xA4";
  config["sectionCategoryMapping"] =
      json::array({{{"sectionName", "Befund"}, {"categoryCode", "BE"}}});
  auto saved = tavio.call("plugin:gdt|save_gdt_config", {{"config", config}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_TRUE(saved["ok"].is_null());

  auto got = tavio.call("plugin:gdt|get_gdt_config");
  ASSERT_TRUE(got.contains("ok")) << got.dump();
  EXPECT_EQ(got["ok"], config);

  // The document on disk holds exactly the record the command answers, keys in their order.
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::string text = read_file(file);
  const auto on_disk = json::parse(text);
  EXPECT_EQ(on_disk, got["ok"]);
  EXPECT_TRUE(text.starts_with("{\n  \"enabled\": true,\n  \"inputFolder\": \"/srv/gdt/in\","))
      << text;
  EXPECT_TRUE(text.ends_with("\n}")) << text;
  std::vector<std::string> keys;
  const auto in_order = nlohmann::ordered_json::parse(text);
  for (const auto& [key, value] : in_order.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "enabled", "inputFolder", "outputFolder", "tavioGdtId", "pvsGdtId", "pvsSystemName",
                "gdtVersion", "outputFilename", "deleteAfterRead", "pdfSettings", "patientMapping",
                "enableSectionalNotes", "sectionCategoryMapping", "defaultCategoryCode",
                "includeHeadingInSections", "encoding", "watcherAutoStart"}));

  auto refused = tavio.call("plugin:gdt|save_gdt_config", {{"config", {{"enabled", 1}}}});
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(refused["err"],
            "invalid args `config` for command `save_gdt_config`: invalid type: "
            "integer `1`, expected a boolean");

  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
}

}  // namespace
}  // namespace tavio
