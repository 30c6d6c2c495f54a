/*
 * Runs the two export commands end to end against a plugin with a fixed clock, throwaway folders
 * and a PDF writer that records what it is given and also writes real files. The tests save a
 * configuration through the plugin, call a command and compare the answer, the files on disk and
 * the log. They also pin down which failures resolve with success set to false and which reject
 * the call.
 */
#include "plugins/integrations/gdt/commands/pdf/pdf_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "plugins/integrations/common/test_support/plugin_harness.h"
#include "plugins/integrations/gdt/lib/gdt_plugin.h"
#include "plugins/integrations/gdt/models/config/gdt_config_json.h"
#include "plugins/integrations/gdt/test_support/config_file.h"
#include "plugins/integrations/gdt/test_support/recording_pdf_writer.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "runtime/runtime.h"
#include "shell/testing_support/fake_launcher.h"
#include "testing/log_capture.h"
#include "testing/scoped_time_zone.h"
#include "testing/temp_home.h"

namespace tavio::gdt {
namespace {

using nlohmann::json;
using namespace std::chrono;

// 15 March 2024, 14:30:05 in the test's zone (UTC).
const runtime::WallTimePoint kNoon = sys_days{2024y / 3 / 15} + 14h + 30min + 5s;

// One plugin with a fixed clock, its own temporary folder and a recording PDF writer that also
// writes real files.
struct PdfPlugin {
  // Members are destroyed in reverse order, so the zone, the home and the folders declared ahead
  // of the harness outlive it.
  tavio::testing::ScopedTimeZone zone{"UTC0"};
  tavio::testing::TempHome home;
  testing::TempFolder temp;
  testing::TempFolder out;
  std::shared_ptr<testing::RecordingPdfWriter> writer =
      std::make_shared<testing::RecordingPdfWriter>(haru_pdf_writer());
  std::unique_ptr<integrations::test::PluginHarness> harness;

  // Delegates to the other constructor first, because configure sends a command and needs the
  // harness running.
  explicit PdfPlugin(const json& config) : PdfPlugin(std::string()) { configure(config); }
  // `raw`: the text of the configuration file before the plugin starts (none when empty).
  explicit PdfPlugin(const std::string& raw) {
    // The file has to be in place before the harness is built below, so that the plugin meets it
    // as its stored configuration.
    if (!raw.empty()) {
      std::filesystem::create_directories(testing::config_file(home).parent_path());
      std::ofstream(testing::config_file(home)) << raw;
    }
    GdtPluginOptions options;
    options.pdf.writer = writer;
    options.pdf.launcher = std::make_shared<shell::test::FakeLauncher>();
    options.pdf.temp_folder = temp.path();
    // Under virtual time the wall clock starts at kNoon and does not follow real time, which makes
    // the time in generated names predictable.
    auto rt = std::make_shared<runtime::Runtime>(
        runtime::Runtime::Options{.virtual_time = true, .wall_start = kNoon});
    harness = std::make_unique<integrations::test::PluginHarness>(gdt_plugin_builder(options),
                                                                  std::vector<std::string>{}, rt);
  }
  // Shuts the plugin down while the folders and the home still exist.
  ~PdfPlugin() { harness->exit(); }

  integrations::test::Answer call(const std::string& command, json args) {
    return harness->call(command, std::move(args));
  }
  // Saved through the plugin, so the next command sees it at once.
  void configure(const json& changes) {
    // Starts from the default configuration on each call, so settings from an earlier configure do
    // not carry over. merge_patch merges nested objects, so naming two pdfSettings fields leaves
    // the others at their defaults.
    json config = json::parse(serialize(GdtConfig{}));
    config.merge_patch(changes);
    auto saved = call("save_gdt_config", {{"config", config}});
    ASSERT_TRUE(saved.ok) << saved.text();
  }
};

// The export folder comes first, and both parameters are strings, so swapped arguments would
// compile and test the wrong fallback.
json enabled_with(std::string export_folder, std::string output_folder) {
  return {{"outputFolder", std::move(output_folder)},
          {"pdfSettings", {{"enabled", true}, {"exportFolder", std::move(export_folder)}}}};
}

std::string written(const integrations::test::Answer& answer) {
  EXPECT_TRUE(answer.ok) << answer.text();
  EXPECT_EQ(answer.value["success"], true) << answer.text();
  // On failure filePath is null and get would throw; the empty string lets the caller's comparison
  // fail with a readable message instead.
  return answer.value["filePath"].is_string() ? answer.value["filePath"].get<std::string>() : "";
}

TEST(ExportFileName, StemAndLocalTime) {
  // Single-digit month, hour, minute and second show the padding: 3 becomes 03 and 4:03:05 becomes
  // 040305.
  runtime::LocalTime t;
  t.year = 2024, t.month = 3, t.day = 15, t.hour = 4, t.minute = 3, t.second = 5;
  EXPECT_EQ(export_file_name(std::nullopt, t), "note_20240315_040305.pdf");
  EXPECT_EQ(export_file_name("M\xC3\xBCller, Hans", t), "Mueller_Hans_20240315_040305.pdf");
  EXPECT_EQ(export_file_name("", t), "unnamed_20240315_040305.pdf");
}

TEST(GenerateGdtPdf, NamesFromPatientAndClockNeverOverwrite) {
  PdfPlugin plugin(enabled_with("", ""));
  testing::TempFolder output;
  // Configured a second time because the output folder is created after the plugin. With
  // exportFolder empty, the files land in outputFolder.
  plugin.configure(enabled_with("", output.path().string()));
  const auto at = [&](const std::string& name) { return (output.path() / name).string(); };
  tavio::testing::LogCapture logs;

  EXPECT_EQ(written(plugin.call("generate_gdt_pdf", {{"content", "a"}})),
            at("note_20240315_143005.pdf"));
  // Same second, same name: the earlier PDF keeps its name and the new one takes the next.
  EXPECT_EQ(written(plugin.call("generate_gdt_pdf", {{"content", "b"}})),
            at("note_20240315_143005_2.pdf"));
  // The comma and the space collapse into one underscore and the umlaut is spelled out. The stem
  // differs from the two notes before, so no number is added although the second is the same.
  EXPECT_EQ(written(plugin.call("generate_gdt_pdf",
                                {{"content", "a"}, {"patientName", "M\xC3\xBCller, Hans"}})),
            at("Mueller_Hans_20240315_143005.pdf"));
  EXPECT_EQ(written(plugin.call("generate_gdt_pdf", {{"content", "a"}, {"patientName", ""}})),
            at("unnamed_20240315_143005.pdf"));
  // A custom name is taken as it is; the patient still names the document.
  EXPECT_EQ(written(plugin.call(
                "generate_gdt_pdf",
                {{"content", "a"}, {"patientName", "Anna"}, {"customFilename", "brief"}})),
            at("brief"));
  EXPECT_EQ(plugin.writer->last()->title, "Note - Anna");
  // The first note's file must still be a PDF after the second call wanted the same name.
  EXPECT_TRUE(testing::read_all(at("note_20240315_143005.pdf")).starts_with("%PDF-1.3"));
  // Names and the files named after them stay out of what reaches the crash service.
  for (const char* patient : {"Hans", "Mueller", "Anna", "brief"})
    EXPECT_EQ(logs.first_mention(patient, log::Level::info), std::nullopt) << patient;
}

TEST(GenerateGdtPdf, FolderFallBacksAndDisabledExport) {
  PdfPlugin plugin(enabled_with("", ""));
  testing::TempFolder output;
  const auto nested = plugin.out.path() / "a" / "b" / "c";
  struct Case {
    json config;
    std::filesystem::path folder;
  };
  // One case for each step of the fallback: both folders set, only the output folder, neither. The
  // first also needs three missing levels to be created.
  const Case cases[] = {
      {enabled_with(nested.string(), output.path().string()), nested},
      {enabled_with("", output.path().string()), output.path()},
      {enabled_with("", ""), plugin.temp.path()},
  };
  for (const auto& c : cases) {
    plugin.configure(c.config);
    const std::string path =
        written(plugin.call("generate_gdt_pdf", {{"content", "x"}, {"customFilename", "n.pdf"}}));
    EXPECT_EQ(path, (c.folder / "n.pdf").string());
  }
  // The folder is configured but does not exist, so its absence at the end shows that the disabled
  // switch was obeyed before any folder was made.
  json off = enabled_with((plugin.out.path() / "never").string(), "");
  off["pdfSettings"]["enabled"] = false;
  plugin.configure(off);
  auto refused = plugin.call("generate_gdt_pdf", {{"content", "x"}});
  EXPECT_TRUE(refused.ok);
  EXPECT_EQ(refused.text(),
            R"({"success":false,"filePath":null,"error":"PDF export is disabled in settings"})");
  EXPECT_FALSE(std::filesystem::exists(plugin.out.path() / "never"));
  // The folder command renders whatever the switch says.
  EXPECT_EQ(
      written(plugin.call(
          "generate_gdt_pdf_to_folder",
          {{"content", "x"}, {"outputFolder", plugin.out.path().string()}, {"filename", "r"}})),
      (plugin.out.path() / "r.pdf").string());
}

TEST(GenerateGdtPdf, CustomNamesCannotLeaveTheFolder) {
  PdfPlugin plugin(enabled_with("", ""));
  plugin.configure(enabled_with((plugin.out.path() / "export").string(), ""));
  // The last two names hold no slash and would be ordinary file names on Linux, yet they are
  // refused as well.
  for (const std::string name :
       {"../x.pdf", "a/b.pdf", "/tmp/x.pdf", "..", ".", "C:x.pdf", "a\\b.pdf"}) {
    auto refused = plugin.call("generate_gdt_pdf", {{"content", "x"}, {"customFilename", name}});
    EXPECT_FALSE(refused.ok) << name;
    EXPECT_NE(refused.text().find("invalid args `customFilename` for command `generate_gdt_pdf`"),
              std::string::npos)
        << refused.text();
  }
  // The refusal must come before the folder is prepared, so export was never created. A file from
  // "../x.pdf" would have appeared beside it as x.pdf, which the next line rules out.
  EXPECT_FALSE(std::filesystem::exists(plugin.out.path() / "export"));
  EXPECT_FALSE(std::filesystem::exists(plugin.out.path() / "x.pdf"));
  // The note's content is required, and the message has to name the missing argument.
  auto missing = plugin.call("generate_gdt_pdf", {{"patientName", "A"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text().find("content"), std::string::npos) << missing.text();
}

TEST(GenerateGdtPdf, FailuresAnsweredAndRaised) {
  PdfPlugin plugin(enabled_with("", ""));
  const auto file = plugin.out.write("plain.txt", "x");
  tavio::testing::LogCapture logs;
  // A folder that exists as a file: used unchanged, so the renderer fails.
  plugin.configure(enabled_with(file.string(), ""));
  // No custom name here, so the target is a generated name below plain.txt. The system refuses
  // that with "Not a directory", and the call still resolves, with success false.
  auto failed = plugin.call("generate_gdt_pdf", {{"content", "x"}});
  EXPECT_TRUE(failed.ok);
  EXPECT_EQ(
      failed.text(),
      R"({"success":false,"filePath":null,"error":"Failed to generate PDF: File error: Not a directory"})");
  EXPECT_TRUE(
      logs.contains("generate_gdt_pdf: generation failed, error=File error: Not a directory"));
  // Looks for the record by target and exact message, then requires error level; a match at
  // another level leaves the flag false.
  bool breadcrumb = false;
  for (const auto& r : logs.records()) {
    if (r.target == "crash::breadcrumb" &&
        r.message == "generate_gdt_pdf failed: File error: Not a directory") {
      breadcrumb = r.level == log::Level::error;
    }
  }
  EXPECT_TRUE(breadcrumb);

  // A folder that cannot be created is raised.
  auto raised =
      plugin.call("generate_gdt_pdf_to_folder",
                  {{"content", "x"}, {"outputFolder", (file / "sub").string()}, {"filename", "r"}});
  EXPECT_FALSE(raised.ok);
  EXPECT_EQ(
      raised.text(),
      R"({"message":"PDF error: Failed to create output folder: Not a directory","error_code":"INTEGRATION_GDT_PDF_ERROR"})");

  // So is a rendering job that ends abnormally.
  plugin.writer->throw_on_save = true;
  auto aborted = plugin.call(
      "generate_gdt_pdf_to_folder",
      {{"content", "x"}, {"outputFolder", plugin.out.path().string()}, {"filename", "r"}});
  EXPECT_FALSE(aborted.ok);
  EXPECT_EQ(aborted.code(), "INTEGRATION_GDT_INTERNAL");
  EXPECT_TRUE(
      aborted.value["message"].get<std::string>().starts_with("PDF generation task panicked: "))
      << aborted.text();
  EXPECT_NE(aborted.text().find("writer broke"), std::string::npos) << aborted.text();
  EXPECT_TRUE(logs.contains("generate_gdt_pdf_to_folder: task panicked, error="));
  // The aborted job must leave no file under the final name.
  EXPECT_FALSE(std::filesystem::exists(plugin.out.path() / "r.pdf"));

  // So is a configuration that cannot be loaded.
  PdfPlugin unreadable(std::string("{not json"));
  auto broken = unreadable.call("generate_gdt_pdf", {{"content", "x"}});
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.code(), "INTEGRATION_GDT_INTERNAL");
  EXPECT_TRUE(broken.value["message"].get<std::string>().starts_with("Failed to load config: "))
      << broken.text();
}

TEST(GenerateGdtPdfToFolder, FileNameRules) {
  PdfPlugin plugin(enabled_with("", ""));
  // Does not exist yet: the first case has the command create it, and the later ones find it
  // there.
  const auto folder = plugin.out.path() / "new";
  struct Case {
    std::string filename;
    std::string written;
  };
  // The first two cases end at the same path, so the second also shows that a taken name is used
  // again here and gets no number.
  const Case cases[] = {{"report", "report.pdf"},
                        {"report.pdf", "report.pdf"},
                        {"report.PDF", "report.PDF.pdf"},
                        {".pdf", ".pdf"}};
  tavio::testing::LogCapture logs;
  for (const auto& c : cases) {
    EXPECT_EQ(written(plugin.call(
                  "generate_gdt_pdf_to_folder",
                  {{"content", "x"}, {"outputFolder", folder.string()}, {"filename", c.filename}})),
              (folder / c.written).string());
  }
  // This line is logged before ".pdf" is appended, so it shows the extension as the caller typed
  // it. The folder stays readable and only the stem is hidden.
  EXPECT_TRUE(logs.contains("generate_gdt_pdf_to_folder: folder=" + folder.string() +
                            ", filename=<redacted>.PDF"));
  EXPECT_TRUE(logs.contains("generate_gdt_pdf_to_folder: success, path=" +
                            (folder / "<redacted>.pdf").string()));
}

}  // namespace
}  // namespace tavio::gdt
