#include "app/quorvelle/transfer/part_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace tavio::app::quorvelle {
namespace {

namespace fs = std::filesystem;

std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), root).string());
  }
  return out;
}

// What a process that ended mid-download leaves: part files beside complete copies, at any depth.
TEST(PartFileTest, LeftoverPartFilesAreRemovedAndCompleteCopiesKept) {
  tavio::testing::TempDir dir;
  for (const char* name : {"20240105/REC0001.mp3.part", "20240105/REC0002.mp3",
                           "2024-01-06/deep/REC0003.mp3.part", "REC0004.partial", "part"}) {
    fs::create_directories((dir.path() / name).parent_path());
    std::ofstream(dir.path() / name) << "bytes";
  }
  EXPECT_EQ(remove_part_files_under(dir.path()), 2u);
  EXPECT_EQ(files_under(dir.path()),
            (std::set<std::string>{"20240105/REC0002.mp3", "REC0004.partial", "part"}));
  EXPECT_EQ(remove_part_files_under(dir.path() / "missing"), 0u);
}

// A committed part file is the destination, and nothing of it is left beside it.
TEST(PartFileTest, ACommitLeavesOnlyTheDestination) {
  tavio::testing::TempDir dir;
  const auto destination = dir.path() / "20240105" / "REC0001.mp3";
  auto part = PartFile::create(destination);
  ASSERT_TRUE(part.has_value()) << part.error().message();
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_FALSE(part->write(bytes));
  EXPECT_FALSE(part->commit());
  EXPECT_EQ(files_under(dir.path()), (std::set<std::string>{"20240105/REC0001.mp3"}));
  EXPECT_EQ(fs::file_size(destination), 3u);
}

// A download started over while the given-up one still writes (a stalled read that comes back):
// whatever the given-up writer does next, the new download's bytes are what is committed.
TEST(PartFileTest, AGivenUpWriterNeverTouchesTheFileThatReplacedIt) {
  const std::vector<std::uint8_t> old_bytes(1000, 0x11);
  const std::vector<std::uint8_t> new_bytes(3000, 0x22);
  const std::vector<std::uint8_t> late(500, 0x33);
  enum class Then { drops, commits };
  for (const auto then : {Then::drops, Then::commits}) {
    SCOPED_TRACE(then == Then::drops ? "given up, then dropped" : "given up, then committed");
    tavio::testing::TempDir dir;
    const auto destination = dir.path() / "REC0001.mp3";
    std::optional<PartFile> given_up(PartFile::create(destination).value());
    EXPECT_FALSE(given_up->write(old_bytes));
    auto part = PartFile::create(destination).value();
    EXPECT_FALSE(part.write(new_bytes));
    EXPECT_FALSE(given_up->write(late));
    if (then == Then::commits) {
      // Its name went to the new download.
      EXPECT_EQ(given_up->commit(), std::errc::no_such_file_or_directory);
    }
    given_up.reset();
    EXPECT_FALSE(fs::exists(destination));
    ASSERT_FALSE(part.commit());
    std::ifstream in(destination, std::ios::binary);
    const std::vector<std::uint8_t> committed((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(committed, new_bytes);
    EXPECT_EQ(files_under(dir.path()), (std::set<std::string>{"REC0001.mp3"}));
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle
