#include "app/quorvelle/bulk_download/following_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "app/quorvelle/file_digest.h"
#include "app/quorvelle/transfer/part_file.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return bytes;
}

// Writes `bytes` in blocks with short pauses, so the follower catches up with the writer.
void write_slowly(PartFile& part, const Bytes& bytes) {
  constexpr std::size_t kBlock = 300'000;
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const auto n = std::min(kBlock, bytes.size() - at);
    ASSERT_FALSE(part.write({bytes.data() + at, n}));
    std::this_thread::sleep_for(2ms);
  }
}

std::string sha_of(const testing::TempDir& dir, const Bytes& bytes) {
  const auto path = dir.write_file(
      "expected", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return file_sha256(path).value();
}

TEST(FollowingDigest, GivesTheDigestOfWhatIsCommittedAtTheDestination) {
  const Bytes first = pattern(3'000'000, 1);
  const Bytes other = pattern(2'500'000, 7);
  const Bytes short_first = pattern(1'000'000, 5);
  struct Case {
    const char* name;
    // Writes the download at `destination`; gives the bytes the destination ends up with.
    std::function<Bytes(const std::filesystem::path& destination)> download;
  };
  const std::vector<Case> cases = {
      {"written while followed",
       [&](const auto& destination) {
         auto part = PartFile::create(destination).value();
         write_slowly(part, first);
         EXPECT_FALSE(part.commit());
         return first;
       }},
      {"started over in a new part file",
       [&](const auto& destination) {
         {
           auto given_up = PartFile::create(destination).value();
           write_slowly(given_up, first);
         }  // dropped uncommitted: removed
         auto part = PartFile::create(destination).value();
         write_slowly(part, other);
         EXPECT_FALSE(part.commit());
         return other;
       }},
      {"started over while the given-up writer still wrote",
       [&](const auto& destination) {
         auto given_up = PartFile::create(destination).value();
         write_slowly(given_up, short_first);
         std::this_thread::sleep_for(20ms);  // the follower has caught up and waits
         auto part = PartFile::create(destination).value();
         EXPECT_FALSE(part.write(other));
         EXPECT_FALSE(given_up.write(short_first));
         EXPECT_FALSE(part.commit());
         return other;
       }},
      {"cut short under the follower and rewritten in place",
       [&](const auto& destination) {
         auto part = PartFile::create(destination).value();
         write_slowly(part, first);
         std::this_thread::sleep_for(20ms);
         const int fd = ::open(part_path_for(destination).c_str(), O_WRONLY);
         EXPECT_EQ(::ftruncate(fd, 0), 0);
         EXPECT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
         ::close(fd);
         EXPECT_FALSE(part.commit());
         return other;
       }},
      {"another file put at the destination",
       [&](const auto& destination) {
         auto part = PartFile::create(destination).value();
         write_slowly(part, first);
         const auto elsewhere = destination.parent_path() / "elsewhere";
         testing::TempDir scratch("following-digest-other");
         std::filesystem::copy_file(
             scratch.write_file("o", std::string(other.begin(), other.end())), elsewhere);
         std::filesystem::rename(elsewhere, destination);
         return other;
       }},
      {"committed before it was followed",
       [&](const auto& destination) {
         auto part = PartFile::create(destination).value();
         EXPECT_FALSE(part.write(first));
         EXPECT_FALSE(part.commit());
         return first;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir("following-digest");
    const auto destination = dir / "cache" / "REC0001.mp3";
    std::filesystem::create_directories(destination.parent_path());
    DownloadWatch watch;
    const bool follow_late = std::string_view(c.name) == "committed before it was followed";
    std::expected<std::string, std::error_code> digest;
    std::thread follower;
    auto follow = [&] {
      follower = std::thread([&] { digest = sha256_behind_writer(destination, watch); });
    };
    if (!follow_late) follow();
    const Bytes committed = c.download(destination);
    watch.set(DownloadWatch::State::committed);
    if (follow_late) follow();
    follower.join();
    ASSERT_TRUE(digest.has_value()) << digest.error().message();
    EXPECT_EQ(*digest, sha_of(dir, committed));
    EXPECT_EQ(file_sha256(destination).value(), sha_of(dir, committed));
  }
}

TEST(FollowingDigest, AGivenUpDownloadEndsTheFollower) {
  testing::TempDir dir("following-digest");
  const auto destination = dir / "REC0001.mp3";
  DownloadWatch watch;
  std::expected<std::string, std::error_code> digest;
  std::thread follower([&] { digest = sha256_behind_writer(destination, watch); });
  {
    auto part = PartFile::create(destination).value();
    write_slowly(part, pattern(1'000'000, 3));
  }
  watch.set(DownloadWatch::State::abandoned);
  follower.join();
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error(), std::errc::operation_canceled);
}

}  // namespace
}  // namespace tavio::app::quorvelle
