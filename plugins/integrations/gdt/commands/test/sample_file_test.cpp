/*
 * Checks the sample record at three levels: its exact bytes, its reading by the plugin's own
 * parser, and the command that writes it to disk. A fixed suffix makes the first two repeatable,
 * while the command test takes the random suffix from the answer and rebuilds the expected path
 * and content from it.
 */
#include "plugins/integrations/gdt/commands/test/sample_file.h"

#include <gtest/gtest.h>

#include "plugins/integrations/common/test_support/plugin_harness.h"
#include "plugins/integrations/gdt/api/gdt_reader.h"
#include "plugins/integrations/gdt/io/file_system.h"
#include "plugins/integrations/gdt/lib/gdt_plugin.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"

namespace tavio::gdt {
namespace {

using nlohmann::json;

TEST(SampleRecordTest, TwelveLinesWithTheirByteLengths) {
  const std::string record = sample_gdt_record("AB12CD");
  std::vector<std::string> lines;
  // Each pass cuts one line including its CR LF and moves behind it. A last line without that
  // ending fails the test instead of being dropped.
  for (std::size_t at = 0; at < record.size();) {
    const auto end = record.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(record.substr(at, end + 2 - at));
    at = end + 2;
  }
  // The first three digits are the length: "6302" has 4 bytes, so 013. The street has 17 bytes, as
  // the sharp s takes two, so 026.
  const std::vector<std::string> expected = {
      "0138000" "6302", "0149218" "02.10", "0168316TESTGDT", "0168315TAVIO01",
      "0203000TEST_AB12CD", "0193101Mustermann", "0143102Maria", "0173103" "23051985",
      "0103110" "2", "0133100Frau", "0263107Musterstra\xC3\x9F" "e 123", "0213106" "12345 Berlin"};
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], expected[i] + "\r\n") << i;
    // Checked apart from the literals: the declared length must equal the whole line, with the
    // length digits and CR LF included.
    EXPECT_EQ(std::stoul(lines[i].substr(0, 3)), lines[i].size()) << i;
  }
}

// The reader counts a declared length in the file's own bytes, as the writer does: "ß" takes
// two of them in UTF-8, and reading the sample back gives no warning.
TEST(SampleRecordTest, ReadsBackWithoutALengthWarning) {
  testing::TempFolder folder;
  const auto path = folder.write("sample.gdt", sample_gdt_record("AB12CD"));
  tavio::testing::LogCapture logs;
  runtime::Runtime rt;
  auto record = rt.block_on(read_and_parse_gdt(*real_file_system(), path));
  ASSERT_TRUE(record) << record.error().display();
  EXPECT_EQ(record->get_field("3107"),
            "Musterstra\xC3\x9F"
            "e 123");
  // The reader's length warnings are recognised by their "TLV" prefix, so this check depends on
  // that wording.
  for (const auto& message : logs.messages()) EXPECT_FALSE(message.starts_with("TLV")) << message;
}

// Two calls on the same folder must leave two files; the first is then compared byte for byte with
// a record rebuilt from its suffix.
TEST(GenerateSampleFileTest, WritesDistinctFilesAndRefusesWhatIsNoFolder) {
  tavio::testing::TempHome home;
  tavio::testing::LogCapture logs;
  testing::TempFolder folder;
  integrations::test::PluginHarness harness(gdt_plugin_builder());

  auto first = harness.call("generate_sample_gdt_file", {{"inputFolder", folder.path().string()}});
  auto second = harness.call("generate_sample_gdt_file", {{"inputFolder", folder.path().string()}});
  ASSERT_TRUE(first.ok && second.ok) << first.text() << second.text();
  const std::string suffix = first.value["fileSuffix"];
  EXPECT_EQ(suffix.size(), 6u);
  EXPECT_NE(suffix, second.value["fileSuffix"].get<std::string>());
  const std::string path = first.value["filePath"];
  EXPECT_EQ(path, (folder.path() / ("TAVIO_" + suffix + ".gdt")).string());
  EXPECT_EQ(testing::read_all(path), sample_gdt_record(suffix));
  EXPECT_TRUE(logs.contains("generate_sample_gdt_file: created, path=" + path + ", suffix=" + suffix));

  const auto file = folder.write("plain.txt", "x");
  struct Case {
    std::string folder;
    std::string answer;
  };
  // An empty folder name is answered as a folder that does not exist. The second answer is built
  // through JSON and not written out, so that characters in the path are escaped just as in the
  // real answer.
  const Case cases[] = {
      {"", R"({"message":"Input folder does not exist: ","error_code":"INTEGRATION_GDT_NOT_CONFIGURED"})"},
      {file.string(), nlohmann::ordered_json({{"message", "Input folder is not a directory: " + file.string()},
                            {"error_code", "INTEGRATION_GDT_NOT_CONFIGURED"}})
                          .dump()},
  };
  for (const auto& c : cases) {
    auto refused = harness.call("generate_sample_gdt_file", {{"inputFolder", c.folder}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text(), c.answer);
  }
  // Shuts the plugin down while the folder and the log capture, declared earlier, are still alive.
  harness.exit();
}

}  // namespace
}  // namespace tavio::gdt
