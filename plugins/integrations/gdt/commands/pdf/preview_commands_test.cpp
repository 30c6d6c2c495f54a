/*
 * Drives the preview commands through a plugin harness on real temporary folders, with a recording
 * writer in place of the PDF renderer and a file system whose metadata a test can alter. Each test
 * builds the fixture, sends commands by name with JSON arguments, and checks the answers along
 * with the files left on disk, the captured log lines or the recorded document. File ages are set
 * relative to a fixed virtual clock, which lets the one-hour limit be tested to the second.
 */
#include "plugins/integrations/gdt/commands/pdf/preview_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "plugins/integrations/common/test_support/plugin_harness.h"
#include "plugins/integrations/gdt/io/fault_injecting_file_system.h"
#include "plugins/integrations/gdt/lib/gdt_plugin.h"
#include "plugins/integrations/gdt/models/config/gdt_config_json.h"
#include "plugins/integrations/gdt/test_support/config_file.h"
#include "plugins/integrations/gdt/test_support/recording_pdf_writer.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "runtime/runtime.h"
#include "shell/testing_support/fake_launcher.h"
#include "testing/log_capture.h"
#include "testing/temp_home.h"

namespace tavio::gdt {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Start of the virtual wall clock. File ages are subtracted from it, so which previews count as
// stale does not depend on the day the tests run.
const runtime::WallTimePoint kNow = std::chrono::sys_days{std::chrono::year{2025} / 6 / 1} + 9h;

// Members are destroyed in reverse order, so the harness goes first, while the writer, the file
// system and the temporary folders it uses still exist. Keep it declared last.
struct PreviewPlugin {
  tavio::testing::TempHome home;
  testing::TempFolder temp;
  std::shared_ptr<testing::FaultInjectingFileSystem> fs =
      std::make_shared<testing::FaultInjectingFileSystem>();
  std::shared_ptr<testing::RecordingPdfWriter> writer =
      std::make_shared<testing::RecordingPdfWriter>();
  std::unique_ptr<integrations::test::PluginHarness> harness;

  // An empty argument selects the fixture's own temporary folder. Another path replaces it for the
  // plugin only: folder() and files() keep looking below the fixture's own one.
  explicit PreviewPlugin(std::filesystem::path temp_folder = {}) {
    GdtPluginOptions options;
    options.fs = fs;
    options.pdf.writer = writer;
    options.pdf.launcher = std::make_shared<shell::test::FakeLauncher>();
    options.pdf.temp_folder = temp_folder.empty() ? temp.path() : temp_folder;
    auto rt = std::make_shared<runtime::Runtime>(
        runtime::Runtime::Options{.virtual_time = true, .wall_start = kNow});
    harness = std::make_unique<integrations::test::PluginHarness>(gdt_plugin_builder(options),
                                                                  std::vector<std::string>{}, rt);
  }
  // A destructor body runs before the members are destroyed, so the plugin shuts down with
  // everything it was given still alive.
  ~PreviewPlugin() { harness->exit(); }

  std::filesystem::path folder() const { return temp.path() / "tavio_pdf_preview"; }
  // directory_iterator throws when the folder is missing, so call this only once a preview or the
  // test itself has made it. The set makes comparisons independent of the listing order.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder()))
      names.insert(e.path().filename().string());
    return names;
  }
  integrations::test::Answer call(const std::string& command, json args = json::object()) {
    return harness->call(command, std::move(args));
  }
};

// A complete settings object in which only the paper size varies. "enabled" is false, yet previews
// made with it are expected to succeed.
json preview_settings(std::string paper = "A4") {
  return {{"enabled", false},
          {"header_enabled", false},
          {"footer_enabled", true},
          {"paper_size", std::move(paper)},
          {"margins", {{"top", 20}, {"right", 20}, {"bottom", 20}, {"left", 20}}}};
}

// Saves a configuration with PDF export switched off and both folders pointing elsewhere; previews
// must still be made, and only in the preview folder.
TEST(GdtPdfPreview, RandomNamesInThePreviewFolderWhateverTheExportSettings) {
  PreviewPlugin plugin;
  testing::TempFolder elsewhere;
  json config = json::parse(serialize(GdtConfig{}));
  // A merge patch replaces just the keys it names, inside the nested pdfSettings too, so the other
  // defaults stay and the saved configuration is complete.
  config.merge_patch(
      {{"outputFolder", elsewhere.path().string()},
       {"pdfSettings", {{"enabled", false}, {"exportFolder", elsewhere.path().string()}}}});
  ASSERT_TRUE(plugin.call("save_gdt_config", {{"config", config}}).ok);
  // Both calls carry identical arguments, so a name derived from the content or the patient would
  // collide here.
  auto first = plugin.call("generate_gdt_pdf_preview", {{"content", "x"}, {"patientName", "A"}});
  auto second = plugin.call("generate_gdt_pdf_preview", {{"content", "x"}, {"patientName", "A"}});
  ASSERT_TRUE(first.ok && second.ok) << first.text() << second.text();
  const std::string a = first.value["filePath"];
  const std::string b = second.value["filePath"];
  EXPECT_NE(a, b);
  // The form of a version 4 UUID in lower case: the third group opens with 4 and the fourth with
  // 8, 9, a or b. Nothing else stands between the prefix and the extension.
  const std::regex form(
      "preview_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.pdf");
  for (const auto& name : plugin.files()) EXPECT_TRUE(std::regex_match(name, form)) << name;
  // Two files also show that the second call's removal of old previews left the first one alone.
  EXPECT_EQ(plugin.files().size(), 2u);
  EXPECT_EQ(std::filesystem::path(a).parent_path(), plugin.folder());
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

// The limit is exclusive: 3601 seconds is past the hour and goes, exactly 3600 stays. The two
// names with different letter case are two hours old and must survive, because prefix and
// extension are matched case-sensitively.
TEST(GdtPdfPreview, StalePreviewsGoAfterAnHourAndCleanUpTakesAll) {
  PreviewPlugin plugin;
  std::filesystem::create_directories(plugin.folder());
  testing::TempFolder scratch;
  const std::map<std::string, std::chrono::seconds> ages = {{"preview_old.pdf", 3601s},
                                                            {"preview_hour.pdf", 3600s},
                                                            {"preview_new.pdf", 10s},
                                                            {"Preview_x.pdf", 7200s},
                                                            {"preview_x.PDF", 7200s}};
  for (const auto& [name, age] : ages) std::ofstream(plugin.folder() / name) << "%PDF";
  // Overrides the modification time by file name, as the files were really written a moment ago.
  // Names outside the map, such as the preview the command makes, keep their real time.
  plugin.fs->set_metadata_filter([&](const std::filesystem::path& path, FileMetadata& meta) {
    if (auto it = ages.find(path.filename().string()); it != ages.end())
      meta.modified = kNow - it->second;
  });
  auto preview = plugin.call("generate_pdf_preview", {{"settings", preview_settings()},
                                                      {"title", "T"},
                                                      {"content", "c"},
                                                      {"previewType", "soap"}});
  ASSERT_TRUE(preview.ok) << preview.text();
  // The random part cannot be predicted, so the name is taken from the answer and put into the
  // expected set.
  const std::string made =
      std::filesystem::path(preview.value["filePath"].get<std::string>()).filename().string();
  EXPECT_TRUE(made.starts_with("preview_soap_")) << made;
  EXPECT_EQ(plugin.files(), (std::set<std::string>{"preview_hour.pdf", "preview_new.pdf",
                                                   "Preview_x.pdf", "preview_x.PDF", made}));
  tavio::testing::LogCapture logs;
  // Clean-up ignores age: preview_hour.pdf, preview_new.pdf and the preview just made give the
  // count of 3.
  auto cleaned = plugin.call("cleanup_gdt_pdf_previews");
  EXPECT_EQ(cleaned.text(), "3");
  EXPECT_TRUE(logs.contains("cleanup_gdt_pdf_previews: removed previews, count=3"));
  EXPECT_EQ(plugin.files(), (std::set<std::string>{"Preview_x.pdf", "preview_x.PDF"}));
  // With the folder still there but no matching name left in it, the answer is 0 and not an error.
  EXPECT_EQ(plugin.call("cleanup_gdt_pdf_previews").text(), "0");
}

// A missing folder counts as nothing to remove: the answer is 0, the folder is not created as a
// side effect, and no line about removed previews is logged.
TEST(GdtPdfPreview, CleanUpBeforeAnyPreviewCreatesNothing) {
  PreviewPlugin plugin;
  tavio::testing::LogCapture logs;
  auto cleaned = plugin.call("cleanup_gdt_pdf_previews");
  EXPECT_TRUE(cleaned.ok);
  EXPECT_EQ(cleaned.text(), "0");
  EXPECT_FALSE(std::filesystem::exists(plugin.folder()));
  EXPECT_FALSE(logs.contains("cleanup_gdt_pdf_previews"));
}

TEST(PdfPreview, TitleSettingsAndPreviewType) {
  PreviewPlugin plugin;
  tavio::testing::LogCapture logs;
  // Paper sizes are matched case-sensitively, so "a4" is unknown and takes the fallback; the page
  // is then 210 mm wide, as A4 is.
  auto answer = plugin.call("generate_pdf_preview", {{"settings", preview_settings("a4")},
                                                     {"title", ""},
                                                     {"content", "Body"},
                                                     {"previewType", "x"}});
  ASSERT_TRUE(answer.ok) << answer.text();
  EXPECT_TRUE(logs.contains("Unknown paper size 'a4', falling back to A4"));
  const auto doc = plugin.writer->last();
  // An empty title is accepted: the document title keeps its prefix, and the body still comes
  // third among the texts.
  EXPECT_EQ(doc->title, "Note - ");
  EXPECT_EQ(doc->pages.front().first, 210.0F);
  ASSERT_GE(doc->texts.size(), 3u);
  EXPECT_EQ(doc->texts[0].text, "");
  EXPECT_EQ(doc->texts[1].text, "");
  EXPECT_EQ(doc->texts[2].text, "Body");

  // The type becomes part of the file name, as "preview_soap_" shows, so values holding a
  // separator or ".." are refused as an invalid argument instead of shaping the path.
  for (const std::string type : {"../../x", "a/b", "..", "/x"}) {
    auto refused = plugin.call("generate_pdf_preview", {{"settings", preview_settings()},
                                                        {"title", "T"},
                                                        {"content", "c"},
                                                        {"previewType", type}});
    EXPECT_FALSE(refused.ok) << type;
    EXPECT_NE(refused.text().find("invalid args `previewType` for command `generate_pdf_preview`"),
              std::string::npos)
        << refused.text();
  }
  // Settings that lack the other fields reject the call, and the message names the argument.
  auto unreadable = plugin.call(
      "generate_pdf_preview",
      {{"settings", {{"enabled", true}}}, {"title", "T"}, {"content", "c"}, {"previewType", "x"}});
  EXPECT_FALSE(unreadable.ok);
  EXPECT_NE(unreadable.text().find("settings"), std::string::npos);
}

// A regular file given as the temporary folder makes creating a folder below it fail with "Not a
// directory".
TEST(PdfPreview, FolderThatCannotBeMadeAndRendererFailure) {
  testing::TempFolder base;
  const auto file = base.write("not_a_folder", "x");
  PreviewPlugin plugin(file);
  tavio::testing::LogCapture logs;
  auto refused = plugin.call("generate_pdf_preview", {{"settings", preview_settings("B5")},
                                                      {"title", "T"},
                                                      {"content", "c"},
                                                      {"previewType", "x"}});
  EXPECT_EQ(
      refused.text(),
      R"({"message":"PDF error: Failed to create temp folder: Not a directory","error_code":"INTEGRATION_GDT_PDF_ERROR"})");
  EXPECT_TRUE(logs.contains("Unknown paper size 'B5'"));

  PreviewPlugin working;
  working.writer->fail_save = "disk gone";
  auto failed = working.call("generate_pdf_preview", {{"settings", preview_settings()},
                                                      {"title", "T"},
                                                      {"content", "c"},
                                                      {"previewType", "soap"}});
  // A renderer failure resolves the call with success false, whereas the folder failure above
  // rejects it. A caller therefore has to look at the field as well.
  EXPECT_TRUE(failed.ok);
  EXPECT_EQ(
      failed.text(),
      R"({"success":false,"filePath":null,"error":"Failed to generate preview PDF: Encoding error: Failed to save PDF: disk gone"})");
  EXPECT_TRUE(
      logs.contains("generate_pdf_preview: failed, type=soap, error=Encoding error: Failed to save "
                    "PDF: disk gone"));
  bool warned = false;
  // Breadcrumbs show up among the log records under a target of their own. This one must be a
  // warning, although the ordinary log line for the same failure is written as an error.
  for (const auto& r : logs.records()) {
    if (r.target == "crash::breadcrumb" &&
        r.message.starts_with("generate_pdf_preview failed (type=soap): ")) {
      warned = r.level == log::Level::warn;
    }
  }
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace tavio::gdt
