// The GDT bridge in the real program: `tavio --headless` answers the configuration defaults
// without writing a file, saves a configuration and hands the same record back; a patient file
// named at launch, or dropped into the watched folder, reaches the page as
// "gdt-patient-received"; a note goes into the output folder.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "testing/headless_driver.h"
#include "testing/temp_dir.h"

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

const char kPatient[] =
    "01380006301\r\n"
    "0133000" "4711\r\n"
    "0163101Muster\r\n"
    "0143102Erika\r\n";

TEST(GdtBlackbox, ALaunchFileReachesThePageAndStays) {
  testing::TempDir dir;
  const auto file = dir.write_file("patient.gdt", kPatient);
  HeadlessDriver tavio({.args = {"--gdt", file.string()}});
  auto patient = tavio.wait_event("gdt-patient-received");
  ASSERT_TRUE(patient.is_object()) << patient.dump();
  EXPECT_EQ(patient["patientId"], "4711");
  EXPECT_EQ(patient["lastName"], "Muster");
  EXPECT_EQ(patient["firstName"], "Erika");
  EXPECT_EQ(patient["sourceFile"], file.string());
  EXPECT_TRUE(std::filesystem::exists(file));
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
  EXPECT_NE(exit.stderr_text.find("GDT patient event emitted successfully"), std::string::npos)
      << exit.stderr_text;
}

TEST(GdtBlackbox, TheWatcherAnnouncesDroppedFilesAndNotesGoOut) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "in");
  std::filesystem::create_directories(dir / "out");
  HeadlessDriver tavio;
  json config = tavio.call("plugin:gdt|get_gdt_config")["ok"];
  config["enabled"] = true;
  config["inputFolder"] = (dir / "in").string();
  config["outputFolder"] = (dir / "out").string();
  config["deleteAfterRead"] = true;
  ASSERT_TRUE(tavio.call("plugin:gdt|save_gdt_config", {{"config", config}}).contains("ok"));
  ASSERT_EQ(tavio.call("plugin:gdt|start_gdt_watcher")["ok"], nullptr);

  const auto dropped = dir.write_file("in/drop.gdt", kPatient);
  auto patient = tavio.wait_event("gdt-patient-received");
  EXPECT_EQ(patient["patientId"], "4711");
  auto sample = tavio.call("plugin:gdt|generate_sample_gdt_file",
                           {{"inputFolder", (dir / "in").string()}});
  ASSERT_TRUE(sample.contains("ok")) << sample.dump();
  auto maria = tavio.wait_event("gdt-patient-received");
  EXPECT_EQ(maria["lastName"], "Mustermann");
  EXPECT_EQ(maria["patientId"], "TEST_" + sample["ok"]["fileSuffix"].get<std::string>());
  auto status = tavio.call("plugin:gdt|get_gdt_watcher_status")["ok"];
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["filesProcessed"], 2);
  EXPECT_FALSE(std::filesystem::exists(dropped));

  auto sent = tavio.call("plugin:gdt|send_note_to_pvs_with_patient",
                         {{"patient", patient}, {"noteContent", "Kontrolle in 2 Wochen"}});
  ASSERT_TRUE(sent.contains("ok")) << sent.dump();
  EXPECT_TRUE(std::filesystem::exists(sent["ok"]["filePath"].get<std::string>()));
  auto valid = tavio.call("plugin:gdt|validate_gdt_config", {{"config", config}});
  EXPECT_EQ(valid["ok"]["isValid"], true) << valid.dump();

  ASSERT_EQ(tavio.call("plugin:gdt|stop_gdt_watcher")["ok"], nullptr);
  const auto saved = json::parse(read_file(tavio.home() / ".config" / "tavio" / "gdt_config.json"));
  EXPECT_EQ(saved["watcherAutoStart"], false);
  auto exit = tavio.finish();
  EXPECT_EQ(exit.exit_code, 0) << exit.stderr_text;
}

}  // namespace
}  // namespace tavio
