/*
 * Drives the logo and file-opening commands through a plugin harness and compares the answers with
 * the exact JSON the UI gets. A fake launcher stands in for the desktop, recording each command
 * line and supplying the result of the run, so no viewer starts. Files and links live in a
 * temporary folder made for each test.
 */
#include "plugins/integrations/gdt/commands/pdf/file_commands.h"

#include <gtest/gtest.h>

#include "plugins/integrations/common/test_support/plugin_harness.h"
#include "plugins/integrations/gdt/lib/gdt_plugin.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "shell/testing_support/fake_launcher.h"
#include "testing/temp_home.h"

namespace tavio::gdt {
namespace {

using nlohmann::json;

TEST(FileUri, PercentEncodesEachSegment) {
  // The two bytes of the umlaut are encoded one by one, C3 BC to %C3%BC, and the space becomes
  // %20.
  EXPECT_EQ(file_uri("/tmp/Arztbrief M\xC3\xBCller.pdf"),
            "file:///tmp/Arztbrief%20M%C3%BCller.pdf");
  EXPECT_EQ(file_uri("/a/b#c?d.pdf"), "file:///a/b%23c%3Fd.pdf");
}

TEST(OpenFile, OpensOnlyExistingPdfFilesThroughTheDesktopHandler) {
  tavio::testing::TempHome home;
  testing::TempFolder folder;
  auto launcher = std::make_shared<shell::test::FakeLauncher>();
  GdtPluginOptions options;
  options.pdf.launcher = launcher;
  integrations::test::PluginHarness harness(gdt_plugin_builder(options));

  const auto pdf = folder.write("Brief.PDF", "%PDF-1.3");
  const auto text = folder.write("notes.txt", "x");
  const auto bare = folder.write("README", "x");
  // The two links pull name and target apart: looks.pdf leads to a text file and must be refused,
  // while link has no extension but leads to a PDF and must open.
  std::filesystem::create_symlink(text, folder.path() / "looks.pdf");
  std::filesystem::create_symlink(pdf, folder.path() / "link");

  struct Case {
    std::filesystem::path path;
    std::string answer;
  };
  const std::string only =
      R"({"message":"PDF error: Only PDF files can be opened","error_code":"INTEGRATION_GDT_PDF_ERROR"})";
  const Case cases[] = {
      {folder.path() / "missing.pdf",
       R"({"message":"PDF error: Invalid path: No such file or directory","error_code":"INTEGRATION_GDT_PDF_ERROR"})"},
      {text, only},
      {bare, only},
      {folder.path() / "looks.pdf", only},  // decided on what the link leads to
  };
  for (const auto& c : cases) {
    auto answer = harness.call("open_file", {{"path", c.path.string()}});
    EXPECT_FALSE(answer.ok) << c.path;
    EXPECT_EQ(answer.text(), c.answer) << c.path;
  }
  // A refusal has to come before the launcher is reached, so four refused calls leave no run
  // behind.
  EXPECT_TRUE(launcher->runs().empty());

  for (const auto& opened : {pdf, folder.path() / "link"}) {
    auto answer = harness.call("open_file", {{"path", opened.string()}});
    EXPECT_TRUE(answer.ok) << answer.text();
    EXPECT_EQ(answer.text(), "null");
  }
  const auto runs = launcher->runs();
  ASSERT_EQ(runs.size(), 2u);
  // The file and the link to it must give the same command line, built from the canonical path
  // because the temporary folder may itself lie behind a link.
  const std::vector<std::string> expected = {"xdg-open", file_uri(std::filesystem::canonical(pdf))};
  EXPECT_EQ(runs[0], expected);
  EXPECT_EQ(runs[1], expected);

  // From here the handler ends with code 3 and no timeout, which must turn into a rejected call.
  launcher->answer({3, false, ""});
  auto failed = harness.call("open_file", {{"path", pdf.string()}});
  EXPECT_EQ(
      failed.text(),
      R"({"message":"PDF error: Failed to open file: xdg-open exited with code 3","error_code":"INTEGRATION_GDT_PDF_ERROR"})");
  harness.exit();
}

TEST(ValidateGdtLogo, AnswersTheRecordAndNeverFails) {
  tavio::testing::TempHome home;
  testing::TempFolder folder;
  integrations::test::PluginHarness harness(gdt_plugin_builder());
  // The name has an image extension but the content is no image, so the check gets past the
  // existence test and fails while loading.
  const auto text = folder.write("logo.png", "no image");
  auto answer = harness.call("validate_gdt_logo", {{"path", text.string()}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value["valid"], false);
  EXPECT_TRUE(answer.value["error"].get<std::string>().starts_with("Failed to load image: "))
      << answer.text();
  auto missing =
      harness.call("validate_gdt_logo", {{"path", (folder.path() / "none.png").string()}});
  EXPECT_EQ(
      missing.text(),
      R"({"valid":false,"width":null,"height":null,"format":null,"error":"File does not exist"})");
  // A path of the wrong type is rejected as a bad argument, before the check that would produce a
  // record.
  auto unreadable = harness.call("validate_gdt_logo", {{"path", 5}});
  EXPECT_FALSE(unreadable.ok);
  EXPECT_NE(unreadable.text().find("`path`"), std::string::npos) << unreadable.text();
  harness.exit();
}

}  // namespace
}  // namespace tavio::gdt
