// Reading the web build: every regular file, keyed by its path below the folder; links and
// special files stop the build instead of pulling in something from elsewhere.

#include "tools/asset_table/web_folder.h"

#include <gtest/gtest.h>

#include <map>

#include "testing/temp_dir.h"

namespace tavio::tools {
namespace {

// Sorting by key lets the test compare contents without relying on the order in which files were
// read; if a key came twice, the later content would win.
std::map<std::string, std::string> as_map(const std::vector<app::context::SourceFile>& files) {
  std::map<std::string, std::string> out;
  for (const auto& f : files) out[f.key] = f.content;
  return out;
}

TEST(ReadWebFolder, KeysEveryFileByItsPathBelowTheFolder) {
  testing::TempDir web;
  web.write_file("index.html", "<p>home</p>");
  web.write_file("_next/static/chunks/a-1.js", "a()");
  web.write_file("calls/[id].html", "<p>call</p>");
  web.write_file("empty.txt", "");
  // The explicit length 3 keeps the leading zero byte; built from the bare literal, the string
  // would end there and be empty.
  web.write_file("bin.dat", std::string("\0\1\2", 3));
  // Directories holding no files must add no entry, so the expected map below has none for this
  // path.
  std::filesystem::create_directories(web / "no-files/inside");
  auto files = read_web_folder(web.path());
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_EQ(as_map(*files),
            (std::map<std::string, std::string>{{"/_next/static/chunks/a-1.js", "a()"},
                                                {"/bin.dat", std::string("\0\1\2", 3)},
                                                {"/calls/[id].html", "<p>call</p>"},
                                                {"/empty.txt", ""},
                                                {"/index.html", "<p>home</p>"}}));
}

TEST(ReadWebFolder, RefusesLinksAndMissingFolders) {
  testing::TempDir web;
  testing::TempDir elsewhere;
  elsewhere.write_file("secret.txt", "x");
  web.write_file("index.html", "x");
  // The target exists and is readable, so the failure comes from the link itself, and one link
  // fails the whole read despite the valid index.html.
  std::filesystem::create_symlink(elsewhere / "secret.txt", web / "linked.txt");
  auto files = read_web_folder(web.path());
  ASSERT_FALSE(files.has_value());
  EXPECT_NE(files.error().find("linked.txt"), std::string::npos) << files.error();

  EXPECT_FALSE(read_web_folder(web / "missing").has_value());
  // An existing regular file given as the folder is an error too, not a one-entry result.
  EXPECT_FALSE(read_web_folder(web / "index.html").has_value());
}

}  // namespace
}  // namespace tavio::tools
