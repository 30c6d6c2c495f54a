/*
 * Runs both send commands through a plugin harness against a temporary home and output folder. A
 * table covers the refusals that come from the configuration, and a fixture with a working
 * configuration covers written notes, sections and writer failures. In all of them the
 * configuration must be on disk before the harness is built, because the plugin's set-up loads and
 * caches it.
 */
#include "plugins/integrations/gdt/commands/note/send_note.h"

#include <gtest/gtest.h>

#include "plugins/integrations/common/test_support/plugin_harness.h"
#include "plugins/integrations/gdt/lib/gdt_plugin.h"
#include "plugins/integrations/gdt/test_support/config_file.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

using integrations::test::PluginHarness;
using nlohmann::json;

// The smallest useful request, with content but no sections. `unknownKey` is there to show that
// extra keys do not lead to a refusal.
json request() {
  return {{"patientId", "42"},   {"patientLastName", "Muster"}, {"patientFirstName", "Max"},
          {"sourceGdtId", "PVS1"}, {"noteContent", "Befund unauffaellig"}, {"unknownKey", 1}};
}

struct RefusalCase {
  const char* name;
  json config;
  const char* answer;
};

// Holds no state of its own: the configuration differs per row, so the test body writes it and
// then builds the harness.
class SendNoteRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SendNoteRefusalTest, RefusesWithTheExactTextAndWritesNothing) {
  const RefusalCase& c = GetParam();
  tavio::testing::TempHome home;
  tavio::testing::LogCapture logs;
  testing::write_config(home, c.config);
  PluginHarness harness(gdt_plugin_builder());
  auto got = harness.call("send_note_to_pvs", {{"request", request()}});
  EXPECT_FALSE(got.ok);
  // Compared as exact text, so wording, error code and key order are all fixed.
  EXPECT_EQ(got.text(), c.answer) << c.name;
  // The announcement comes before the check, and names the patient by id only.
  EXPECT_TRUE(logs.contains(
      "Sending note to PVS for patient: id=42, first_name_chars=3, last_name_chars=6"));
  EXPECT_EQ(logs.first_mention("Muster"), std::nullopt);
  harness.exit();
}

// The first row breaks both rules at once, disabled and without a folder, and so proves which is
// checked first. The second enables the integration to reach the folder check.
INSTANTIATE_TEST_SUITE_P(
    Table, SendNoteRefusalTest,
    ::testing::Values(
        RefusalCase{"disabled beats an empty folder", {{"enabled", false}, {"outputFolder", ""}},
                    R"({"message":"GDT integration is not enabled. Please configure it in Settings.","error_code":"INTEGRATION_GDT_NOT_ENABLED"})"},
        RefusalCase{"no output folder", {{"enabled", true}, {"outputFolder", ""}},
                    R"({"message":"Output folder is not configured. Please set up the GDT output folder in Settings.","error_code":"INTEGRATION_GDT_NOT_CONFIGURED"})"}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The order of the members is the order of set-up: home, log capture and output folder, then the
// configuration that names the folder, then the harness that reads it. Moving the harness up would
// start the plugin without that configuration.
class SendNoteTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the plugin shuts down while its home and output
  // folder still exist.
  ~SendNoteTest() override { harness_.exit(); }

  // Directory iteration has no fixed order, so the result can be indexed only when it holds a
  // single file.
  std::vector<std::filesystem::path> written() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(out_.path())) out.push_back(e.path());
    return out;
  }

  tavio::testing::TempHome home_;
  tavio::testing::LogCapture logs_;
  testing::TempFolder out_;
  // Before the plugin's set-up, which loads and caches the configuration.
  bool configured_ = (testing::write_config(home_, {{"enabled", true}, {"outputFolder", out_.path().string()}}), true);
  PluginHarness harness_{gdt_plugin_builder()};
};

TEST_F(SendNoteTest, WritesOneRecordAndAnswersWithItsPath) {
  auto got = harness_.call("send_note_to_pvs", {{"request", request()}});
  ASSERT_TRUE(got.ok) << got.text();
  auto files = written();
  // An assertion and not an expectation, because the lines below index the first file.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(got.value["success"], true);
  EXPECT_EQ(got.value["filePath"], files[0].string());
  EXPECT_EQ(got.value["filename"], files[0].filename().string());
  EXPECT_EQ(got.value["message"], "Note sent to PVS: " + files[0].string());
  // Comparing a list of keys fixes their order as well as their presence.
  EXPECT_EQ(std::vector<std::string>({"success", "filePath", "filename", "message"}),
            [&] {
              std::vector<std::string> keys;
              for (const auto& [k, v] : got.value.items()) keys.push_back(k);
              return keys;
            }());
  const std::string record = testing::read_all(files[0]);
  EXPECT_NE(record.find("Befund unauffaellig"), std::string::npos);
  // Field id 8000 followed directly by its value 6310, the record type.
  EXPECT_NE(record.find("80006310"), std::string::npos);
  EXPECT_TRUE(logs_.contains("Note sent successfully: " + files[0].string()));
  // The limit to info level matters: patient names must stay out of the lines from that level up.
  for (const char* name : {"Muster", "Max"})
    EXPECT_EQ(logs_.first_mention(name, log::Level::info), std::nullopt) << name;
}

TEST_F(SendNoteTest, SectionsReplaceTheContentAndNullSectionsDependOnTheCommand) {
  json with_sections = request();
  with_sections["noteSections"] = json::array({{{"heading", "Anamnese"}, {"content", "Kopfschmerz"}}});
  ASSERT_TRUE(harness_.call("send_note_to_pvs", {{"request", with_sections}}).ok);
  // Only one note has been sent so far, so the first entry is certain to be it.
  const std::string record = testing::read_all(written().at(0));
  EXPECT_NE(record.find("Kopfschmerz"), std::string::npos);
  EXPECT_EQ(record.find("Befund unauffaellig"), std::string::npos);

  // Inside `request` a null section list makes the whole request invalid, whereas the other
  // command below accepts null as none.
  json null_sections = request();
  null_sections["noteSections"] = nullptr;
  auto refused = harness_.call("send_note_to_pvs", {{"request", null_sections}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text().find("invalid args `request`"), std::string::npos) << refused.text();

  json patient = {{"patientId", "42"}, {"lastName", "Muster"}, {"firstName", "Max"}, {"sourceGdtId", "PVS1"}};
  auto with_patient = harness_.call("send_note_to_pvs_with_patient",
                                    {{"patient", patient}, {"noteContent", "Kontrolle"},
                                     {"noteSections", nullptr}, {"description", nullptr}});
  ASSERT_TRUE(with_patient.ok) << with_patient.text();
  // One file from the note with sections and one from this call; the refused request in between
  // added nothing.
  EXPECT_EQ(written().size(), 2u);
  // Read through the answered path, since the order of the two files in the folder is not defined.
  EXPECT_NE(testing::read_all(with_patient.value["filePath"].get<std::string>()).find("Kontrolle"),
            std::string::npos);
}

TEST_F(SendNoteTest, AMissingOutputFolderIsTheWritersRefusal) {
  // The folder is named but never created, so the configuration passes the check for an empty
  // setting and the failure has to come from the writer.
  testing::write_config(home_, {{"enabled", true}, {"outputFolder", (out_.path() / "gone").string()}});
  json config = testing::read_config(home_);
  // The fixture's harness has already cached the first configuration, so the changed file alone is
  // not enough; saving through the command brings the new folder into use.
  ASSERT_TRUE(harness_.call("save_gdt_config", {{"config", config}}).ok);
  auto got = harness_.call("send_note_to_pvs", {{"request", request()}});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.code(), "INTEGRATION_GDT_INTERNAL");
  // The prefix shows that the refusal came from the writing step, since the configuration check
  // answers with other texts.
  EXPECT_TRUE(got.value["message"].get<std::string>().starts_with("Failed to send note: "))
      << got.text();
  EXPECT_TRUE(logs_.contains("Failed to write GDT file: "));
}

}  // namespace
}  // namespace tavio::gdt
