#include "app/quorvelle/transfer/part_file.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A committed part file is the destination, and nothing of it is left beside it; the commit
// gives the digest of the bytes written in every write.
TEST(PartFileTest, ACommitLeavesOnlyTheDestinationAndGivesItsDigest) {
  tavio::testing::TempDir dir;
  const auto destination = dir.path() / "20240105" / "REC0001.mp3";
  auto part = PartFile::create(destination);
  ASSERT_TRUE(part.has_value()) << part.error().message();
  const std::uint8_t first[] = {1, 2};
  const std::uint8_t second[] = {3};
  EXPECT_FALSE(part->write(first));
  EXPECT_FALSE(part->write({}));
  EXPECT_FALSE(part->write(second));
  const auto digest = part->commit();
  ASSERT_TRUE(digest.has_value()) << digest.error().message();
  // sha256sum of the bytes 01 02 03.
  EXPECT_EQ(*digest, "039058c6f2c0cb492c533b0a4d14ef77cc0f78abccced5287d84a1a2011cfb81");
  EXPECT_EQ(files_under(dir.path()), (std::set<std::string>{"20240105/REC0001.mp3"}));
  EXPECT_EQ(fs::file_size(destination), 3u);

  // Nothing written: the digest of no bytes.
  auto empty = PartFile::create(dir.path() / "empty.mp3");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->commit().value_or("(failed)"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Two buffers in turn, each refilled as soon as the write after it returned, as a fast copy does:
// every block reaches both the file and the digest as it was when it was written.
TEST(PartFileTest, OverlappedWritesFromTwoBuffersKeepEveryBlock) {
  tavio::testing::TempDir dir;
  const auto destination = dir.path() / "REC0001.mp3";
  auto part = PartFile::create(destination);
  ASSERT_TRUE(part.has_value()) << part.error().message();
  std::array<std::vector<std::uint8_t>, 2> buffers;
  std::vector<std::uint8_t> whole;
  for (int block = 0; block < 7; ++block) {
    auto& buffer = buffers[block % 2];
    buffer.assign(OverlappedSha256::kOverlapFrom * 2 + static_cast<std::size_t>(block), 0);
    for (std::size_t i = 0; i < buffer.size(); ++i)
      buffer[i] = static_cast<std::uint8_t>((i + 13 * static_cast<std::size_t>(block)) & 0xff);
    whole.insert(whole.end(), buffer.begin(), buffer.end());
    ASSERT_FALSE(part->write_overlapped(buffer));
  }
  const auto digest = part->commit();
  ASSERT_TRUE(digest.has_value()) << digest.error().message();
  EXPECT_EQ(*digest, bytes_sha256(whole).value_or("(failed)"));
  std::ifstream in(destination, std::ios::binary);
  const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
  EXPECT_TRUE(written == whole);
}

}  // namespace
}  // namespace tavio::app::quorvelle
