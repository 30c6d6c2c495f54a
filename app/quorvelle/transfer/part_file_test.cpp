#include "app/quorvelle/transfer/part_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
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

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> relative_names(const std::vector<fs::path>& paths, const fs::path& root) {
  std::set<std::string> out;
  for (const auto& path : paths) out.insert(fs::relative(path, root).string());
  return out;
}

// What a process that ended mid-download leaves: part files beside complete copies, at any
// depth; a part file never takes the name of a recorder file, not even one named "X.part".
TEST(PartFileTest, LeftoverPartFilesAreFoundApartFromCopiesAndOldFormNames) {
  tavio::testing::TempDir dir;
  const auto recording = dir.path() / "20240105" / "REC0001.mp3";
  const auto named_like_a_part = dir.path() / "20240105" / "REC0001.mp3.part";
  EXPECT_NE(part_path_for(recording), named_like_a_part);
  for (const auto& path :
       {part_path_for(recording), named_like_a_part,
        part_path_for(dir.path() / "2024-01-06/deep/REC0003.mp3"),
        dir.path() / "20240105/REC0002.mp3", dir.path() / "REC0004.partial", dir.path() / "part"}) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "bytes";
  }
  fs::create_directories(dir.path() / "folder.part");
  const auto found = find_part_files_under(dir.path());
  EXPECT_EQ(relative_names(found.ours, dir.path()),
            (std::set<std::string>{fs::relative(part_path_for(recording), dir.path()).string(),
                                   "2024-01-06/deep/REC0003.mp3" + std::string(kPartFileSuffix)}));
  EXPECT_EQ(relative_names(found.old_form, dir.path()),
            std::set<std::string>{"20240105/REC0001.mp3.part"});
  EXPECT_TRUE(find_part_files_under(dir.path() / "missing").ours.empty());

  // A download of X beside the recording "X.part" leaves the latter as it was.
  auto part = PartFile::create(recording);
  ASSERT_TRUE(part.has_value()) << part.error().message();
  const std::uint8_t bytes[] = {7, 7};
  EXPECT_FALSE(part->write(bytes));
  EXPECT_FALSE(part->commit());
  EXPECT_EQ(file_bytes(recording), std::vector<std::uint8_t>(2, 7));
  EXPECT_EQ(file_bytes(named_like_a_part), std::vector<std::uint8_t>({'b', 'y', 't', 'e', 's'}));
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
    EXPECT_EQ(file_bytes(destination), new_bytes);
    EXPECT_EQ(files_under(dir.path()), (std::set<std::string>{"REC0001.mp3"}));
  }
}

// A new download of a destination starts just as a given-up one, having found the name still
// its own, commits or drops its part file: the given-up writer lands or removes only its own
// file, and the new writer's commit succeeds with its own bytes.
TEST(PartFileTest, ACreateNeverFallsBetweenAnotherWritersNameCheckAndItsRename) {
  const std::vector<std::uint8_t> old_bytes(1000, 0x11);
  const std::vector<std::uint8_t> head(100, 0x22);
  const std::vector<std::uint8_t> tail(2900, 0x22);
  enum class Then { commits, drops };
  for (const auto then : {Then::commits, Then::drops}) {
    SCOPED_TRACE(then == Then::commits ? "the given-up writer commits" : "it is dropped");
    tavio::testing::TempDir dir;
    const auto destination = dir.path() / "REC0001.mp3";
    std::optional<PartFile> given_up(PartFile::create(destination).value());
    ASSERT_FALSE(given_up->write(old_bytes));

    std::optional<PartFile> successor;
    std::thread starting;
    std::promise<void> created;
    auto created_future = created.get_future();
    bool fired = false;
    const std::function<void()> after_name_check = [&] {
      if (std::exchange(fired, true)) return;
      starting = std::thread([&] {
        if (auto made = PartFile::create(destination)) {
          if (!made->write(head)) successor.emplace(std::move(*made));
        }
        created.set_value();
      });
      // Time for the create to slip in; while the name is held it cannot, and this runs out.
      (void)created_future.wait_for(std::chrono::milliseconds(300));
    };
    std::error_code given_up_commit;
    if (then == Then::commits) {
      given_up_commit = given_up->commit_for_test(after_name_check);
    } else {
      given_up->discard_for_test(after_name_check);
    }
    ASSERT_TRUE(fired);
    starting.join();
    ASSERT_TRUE(successor.has_value());

    // Never the successor's partial file at the destination.
    if (then == Then::commits && !given_up_commit) {
      EXPECT_EQ(file_bytes(destination), old_bytes);
    } else {
      EXPECT_FALSE(fs::exists(destination));
    }
    ASSERT_FALSE(successor->write(tail));
    EXPECT_EQ(successor->commit(), std::error_code{});
    auto whole = head;
    whole.insert(whole.end(), tail.begin(), tail.end());
    EXPECT_EQ(file_bytes(destination), whole);
    EXPECT_EQ(files_under(dir.path()), (std::set<std::string>{"REC0001.mp3"}));
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle
