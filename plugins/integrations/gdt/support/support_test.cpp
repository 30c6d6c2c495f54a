#include <gtest/gtest.h>

#include <map>
#include <set>

#include "plugins/integrations/gdt/io/fault_injecting_file_system.h"
#include "plugins/integrations/gdt/support/preview_cleanup.h"
#include "plugins/integrations/gdt/support/random_suffix.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"

namespace tavio::gdt {
namespace {

using namespace std::chrono_literals;

TEST(PreviewCleanup, RemovesOnlyPreviewsOlderThanAnHour) {
  testing::TempFolder folder;
  const auto now = std::chrono::system_clock::now();
  const std::map<std::string, std::chrono::system_clock::duration> ages = {
      {"preview_1.pdf", 2h},     {"preview_2.pdf", 10min}, {"Preview_3.pdf", 2h},
      {"note.pdf", 2h},          {"preview_4.pdf", 3600s}, {"preview_5.pdf", -1h},
      {"preview_6.pdf.bak", 2h},
  };
  for (const auto& [name, age] : ages) folder.write(name, "%PDF");
  testing::FaultInjectingFileSystem fs;
  fs.set_metadata_filter([&](const std::filesystem::path& path, FileMetadata& meta) {
    if (auto it = ages.find(path.filename().string()); it != ages.end())
      meta.modified = now - it->second;
  });
  EXPECT_EQ(cleanup_stale_previews(fs, folder.path(), now), 1u);
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
    left.insert(e.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"preview_2.pdf", "Preview_3.pdf", "note.pdf",
                                         "preview_4.pdf", "preview_5.pdf", "preview_6.pdf.bak"}));
  EXPECT_EQ(cleanup_stale_previews(fs, folder.path() / "missing", now), 0u);
}

TEST(RandomSuffix, SixCharactersFromTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string s = random_file_suffix();
    ASSERT_EQ(s.size(), 6u);
    for (char c : s) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << s;
    seen.insert(s);
  }
  EXPECT_GT(seen.size(), 190u);
  std::mt19937_64 a(7), b(7);
  EXPECT_EQ(random_alphanumeric(a, 32), random_alphanumeric(b, 32));
}

}  // namespace
}  // namespace tavio::gdt
