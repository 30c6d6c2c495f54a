/*
 * Tests the argument search as a table over real temporary files, and the launch command through a
 * plugin harness. The table checks both the path found and the log line, including that the
 * folder's path stays out of the higher log levels. The command tests cover a missing file, a good
 * one, and how the watcher's set of registered files changes after a failed and a successful read.
 */
#include "plugins/integrations/gdt/commands/launch/launch_handling.h"

#include <gtest/gtest.h>

#include "plugins/integrations/common/test_support/plugin_harness.h"
#include "plugins/integrations/gdt/api/watcher/gdt_watcher.h"
#include "plugins/integrations/gdt/lib/gdt_plugin.h"
#include "plugins/integrations/gdt/lib/watcher_state.h"
#include "plugins/integrations/gdt/test_support/config_file.h"
#include "plugins/integrations/gdt/test_support/gdt_text.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"

namespace tavio::gdt {
namespace {

using nlohmann::json;

struct LaunchCase {
  const char* name;
  std::vector<std::string> args;  // "{A}", "{B}", "{UPPER}": existing files; "{MISSING}": none
  std::optional<std::string> found;
  const char* log;  // expected line, or "" for none
};

// The folder's path is known only at run time, so the table uses placeholders that `expand` turns
// into real paths, for the arguments and the expected result alike.
class LaunchArgumentsTest : public ::testing::TestWithParam<LaunchCase> {
 protected:
  std::string expand(const std::string& arg) const {
    if (arg == "{A}") return (folder_.path() / "a.gdt").string();
    if (arg == "{B}") return (folder_.path() / "b.txt").string();
    if (arg == "{UPPER}") return (folder_.path() / "PATIENT.GDT").string();
    if (arg == "{MISSING}") return (folder_.path() / "missing.gdt").string();
    // Switches and the program name pass through unchanged.
    return arg;
  }
  testing::TempFolder folder_;
  tavio::testing::LogCapture logs_;
};

TEST_P(LaunchArgumentsTest, FindsTheFileAsTheSwitchesAndTheExtensionRuleSay) {
  const LaunchCase& c = GetParam();
  // `missing.gdt` is deliberately not among these, so its placeholder names a file that does not
  // exist. The content does not matter, because the search never opens a file.
  for (const char* name : {"a.gdt", "b.txt", "PATIENT.GDT"}) folder_.write(name, "x");
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(expand(a));
  auto found = find_launch_file(*real_file_system(), args);
  std::optional<std::string> expected;
  if (c.found) expected = expand(*c.found);
  EXPECT_EQ(found, expected);
  // A launch file's name may be the patient's: it stays out of what reaches the crash service.
  EXPECT_EQ(logs_.first_mention(folder_.path().string(), log::Level::info), std::nullopt);
  // Rows without an expected line demand silence: the search may then log nothing at all under its
  // target.
  if (*c.log != 0) {
    EXPECT_TRUE(logs_.contains(c.log)) << c.name;
  } else {
    EXPECT_TRUE(logs_.messages_for("gdt::launch").empty()) << c.name;
  }
}

// The rows fix the rules that are easy to break: a switch takes the next argument even if it looks
// like another switch, the extension ignores case while switches do not, and the first match wins
// only if the file exists.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchArgumentsTest,
    ::testing::Values(
        LaunchCase{"empty", {}, std::nullopt, ""},
        LaunchCase{"switch without path", {"tavio", "--gdt"}, std::nullopt,
                   "GDT flag found but no file path provided"},
        LaunchCase{"next argument taken as it is", {"tavio", "--gdt", "--debug"}, "--debug",
                   "GDT launch detected with file: <redacted>"},
        LaunchCase{"slash switch", {"tavio", "/gdt", "{B}"}, "{B}", "GDT launch detected with file: "},
        LaunchCase{"dash switch", {"tavio", "-gdt", "{B}"}, "{B}", "GDT launch detected with file: "},
        LaunchCase{"upper-case extension", {"tavio", "{UPPER}"}, "{UPPER}", "GDT file argument detected: "},
        LaunchCase{"first qualifying wins", {"tavio", "{A}", "--gdt", "{B}"}, "{A}",
                   "GDT file argument detected: "},
        LaunchCase{"missing file passed over", {"tavio", "{MISSING}", "--gdt", "{B}"}, "{B}",
                   "GDT launch detected with file: "},
        LaunchCase{"switches are case-sensitive", {"tavio", "--GDT", "{B}"}, std::nullopt, ""}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so `slash
      // switch` becomes `slash_switch`.
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(HandleGdtLaunchTest, AnnouncesTheFilesPatientWithoutDeletingItAndNamesAMissingFile) {
  tavio::testing::TempHome home;
  testing::TempFolder folder;
  integrations::test::PluginHarness harness(gdt_plugin_builder());
  const auto missing = (folder.path() / "nothing.gdt").string();
  auto refused = harness.call("handle_gdt_launch", {{"filePath", missing}});
  EXPECT_FALSE(refused.ok);
  // The whole answer is compared as text, so the order of `message` and `error_code` counts too.
  // The ordered JSON type keeps them as written here.
  EXPECT_EQ(refused.text(), nlohmann::ordered_json({{"message", "GDT file not found: " + missing},
                                  {"error_code", "INTEGRATION_GDT_INTERNAL"}})
                                .dump());

  // The integration is disabled (no configuration): a launch works all the same.
  const auto file = folder.write("p.gdt", testing::patient_record("42", "Muster", "Max"));
  auto got = harness.call("handle_gdt_launch", {{"filePath", file.string()}});
  ASSERT_TRUE(got.ok) << got.text();
  EXPECT_EQ(got.value["patientId"], "42");
  EXPECT_EQ(got.value["lastName"], "Muster");
  // The patient carries the path it was read from, exactly as the caller gave it.
  EXPECT_EQ(got.value["sourceFile"], file.string());
  // The launch path must leave the file in place even after a successful delivery.
  EXPECT_TRUE(std::filesystem::exists(file));
  harness.exit();
}

// A launch file is hidden from the watcher while it is read; when the read fails the watcher
// must get it back, or its patient never arrives once the file can be read.
TEST(HandleGdtLaunchTest, AFailedReadHandsTheFileBackToTheWatcher) {
  tavio::testing::TempHome home;
  testing::TempFolder input;
  // Written before the harness is built, so that the plugin's set-up already finds the input
  // folder.
  testing::write_config(home, {{"inputFolder", input.path().string()}});
  integrations::test::PluginHarness harness(gdt_plugin_builder());
  // The helper below dereferences the watcher slot, so a watcher has to be running first.
  ASSERT_TRUE(harness.call("start_gdt_watcher").ok);
  auto state = harness.app().try_state<GdtWatcherState>();
  ASSERT_TRUE(state);
  const auto registered = [&] {
    // The slot stays locked while the size is read, so the watcher cannot be replaced in between.
    auto slot = state->watcher.lock_blocking();
    return (**slot)->cli_processed().lock_blocking()->size();
  };

  // Plain text that is not a GDT record, so the file exists but its read fails. The count of zero
  // shows that the registration made before the read was withdrawn.
  const auto bad = input.write("bad.gdt", "hello world\r\n");
  EXPECT_FALSE(harness.call("handle_gdt_launch", {{"filePath", bad.string()}}).ok);
  EXPECT_EQ(registered(), 0u);

  const auto good = input.write("good.gdt", testing::patient_record("42", "Muster", "Max"));
  ASSERT_TRUE(harness.call("handle_gdt_launch", {{"filePath", good.string()}}).ok);
  // The one entry is `good.gdt`: after a successful read the registration stays, which keeps the
  // watcher from announcing the same patient again.
  EXPECT_EQ(registered(), 1u);
  harness.exit();
}

}  // namespace
}  // namespace tavio::gdt
