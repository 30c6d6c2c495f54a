#include "app/quorvelle/transfer_wifi/part_file_sink.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "testing/temp_dir.h"

namespace tavio::app {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> sink_bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string sink_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

PartFileSink sink_for(const fs::path& destination) {
  auto part = quorvelle::PartFile::create(destination);
  EXPECT_TRUE(part.has_value());
  return PartFileSink(destination, std::move(*part));
}

// A read retried after a reconnect starts the file again: the first attempt's bytes are gone
// from the part file, and only the retry's reach the destination.
TEST(PartFileSinkTest, ARestartedReadWritesTheFileAfresh) {
  const testing::TempDir dir;
  const auto destination = dir.path() / "REC0001.mp3";
  auto sink = sink_for(destination);
  ASSERT_TRUE(sink.start(10).has_value());
  ASSERT_TRUE(sink.append(sink_bytes_of("first tr")).has_value());
  EXPECT_EQ(sink_file_text(quorvelle::part_path_for(destination)), "first tr");

  ASSERT_TRUE(sink.start(10).has_value());
  ASSERT_TRUE(sink.append(sink_bytes_of("second")).has_value());
  ASSERT_TRUE(sink.append(sink_bytes_of(" try")).has_value());
  auto part = sink.take_part();
  ASSERT_TRUE(part.has_value());
  EXPECT_FALSE(part->commit());
  EXPECT_EQ(sink_file_text(destination), "second try");
  EXPECT_FALSE(fs::exists(quorvelle::part_path_for(destination)));
  EXPECT_FALSE(sink.failure().has_value());
}

// A file past the step at which disk writes are started early is written whole and in order.
TEST(PartFileSinkTest, ALargeFileIsWrittenWhole) {
  const testing::TempDir dir;
  const auto destination = dir.path() / "REC0002.mp3";
  auto sink = sink_for(destination);
  ASSERT_TRUE(sink.start(0).has_value());
  std::string expected;
  std::string block(65'536, '\0');
  for (int i = 0; expected.size() < 2 * PartFileSink::kWriteBackEvery + 3; ++i) {
    for (std::size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>((i * 7 + j) & 0xff);
    ASSERT_TRUE(sink.append(sink_bytes_of(block)).has_value());
    expected += block;
  }
  auto part = sink.take_part();
  ASSERT_TRUE(part.has_value());
  EXPECT_FALSE(part->commit());
  EXPECT_TRUE(sink_file_text(destination) == expected);
}

// Dropped without a commit (a failed or abandoned download), the part file goes; a part file
// that cannot be made again fails the read with the file-system error kept for the caller.
TEST(PartFileSinkTest, DroppedOrBrokenItLeavesNoPartFile) {
  const testing::TempDir dir;
  const auto destination = dir.path() / "sub" / "REC0001.mp3";
  {
    auto sink = sink_for(destination);
    ASSERT_TRUE(sink.append(sink_bytes_of("half a file")).has_value());
    EXPECT_TRUE(fs::exists(quorvelle::part_path_for(destination)));
  }
  EXPECT_FALSE(fs::exists(quorvelle::part_path_for(destination)));
  EXPECT_FALSE(fs::exists(destination));

  auto sink = sink_for(destination);
  ASSERT_TRUE(sink.append(sink_bytes_of("first")).has_value());
  // The folder is replaced by a file: the restart cannot make the part file again.
  fs::remove_all(dir.path() / "sub");
  std::ofstream(dir.path() / "sub") << "in the way";
  const auto restarted = sink.start(0);
  ASSERT_FALSE(restarted.has_value());
  ASSERT_TRUE(sink.failure().has_value());
  EXPECT_FALSE(sink.append(sink_bytes_of("more")).has_value());
  EXPECT_FALSE(sink.take_part().has_value());
}

}  // namespace
}  // namespace tavio::app
