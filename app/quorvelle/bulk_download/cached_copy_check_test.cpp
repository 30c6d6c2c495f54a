#include "app/quorvelle/bulk_download/cached_copy_check.h"

#include <gtest/gtest.h>

#include "app/quorvelle/file_digest.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle {
namespace {

// The row of a download of `content`, with or without its digest.
storage::SyncTrackingRecord row_of(const std::filesystem::path& downloaded, std::int64_t size,
                                   bool with_digest) {
  storage::SyncTrackingRecord row;
  row.device_filename = "20240105/REC0001.mp3";
  row.file_size_bytes = size;
  if (with_digest) row.file_sha256 = *file_sha256(downloaded);
  return row;
}

TEST(CachedCopyCheck, OnlyTheCopyAsDownloadedPasses) {
  tavio::testing::TempDir dir("cached-copy");
  const std::string downloaded(16656, 'a');
  const auto original = dir.write_file("original", downloaded);
  std::string one_byte_changed = downloaded;
  one_byte_changed[8000] = 'b';
  struct Case {
    const char* name;
    std::string on_disk;
    bool row_has_digest;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"as downloaded", downloaded, true, std::nullopt},
      {"cut short", downloaded.substr(0, 1000), true,
       "Cached copy is 1000 bytes where 16656 were downloaded" +
           std::string(kSendTheRecordersCopy)},
      {"same size, other content", one_byte_changed, true,
       "Cached copy differs from what was downloaded" + std::string(kSendTheRecordersCopy)},
      // A row from before digests were kept can only tell by size.
      {"same size, other content, no digest", one_byte_changed, false, std::nullopt},
      {"cut short, no digest", downloaded.substr(0, 1000), false,
       "Cached copy is 1000 bytes where 16656 were downloaded" +
           std::string(kSendTheRecordersCopy)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto copy = dir.write_file("copy", c.on_disk);
    EXPECT_EQ(examine_cached_copy(copy, row_of(original, 16656, c.row_has_digest)).mismatch,
              c.reason);
  }
  const auto gone = examine_cached_copy(dir / "missing", row_of(original, 16656, true)).mismatch;
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->starts_with("Cached copy cannot be read: ")) << *gone;
}

// A row kept before digests were: its first check takes the copy's digest (one read), and from
// then on a copy changed on disk is told even when its size stays.
TEST(CachedCopyCheck, ARowWithoutADigestGetsItsCopysAtTheFirstCheck) {
  tavio::testing::TempDir dir("cached-copy-first");
  const std::string downloaded(16656, 'a');
  const auto copy = dir.write_file("copy", downloaded);
  auto row = row_of(copy, 16656, false);
  const auto first = examine_cached_copy(copy, row);
  EXPECT_EQ(first.mismatch, std::nullopt);
  ASSERT_EQ(first.digest_taken, file_sha256(copy).value());
  EXPECT_EQ(
      examine_cached_copy(dir.write_file("short", downloaded.substr(0, 100)), row).digest_taken,
      std::nullopt)
      << "a copy of another size gives no digest";

  row.file_sha256 = first.digest_taken;
  std::string changed = downloaded;
  changed[8000] = 'b';
  const auto later = examine_cached_copy(dir.write_file("copy", changed), row);
  EXPECT_EQ(later.mismatch,
            "Cached copy differs from what was downloaded" + std::string(kSendTheRecordersCopy));
  EXPECT_EQ(later.digest_taken, std::nullopt);
}

TEST(FileDigest, IsTheSha256OfTheContent) {
  tavio::testing::TempDir dir("file-digest");
  // FIPS 180-2 examples: "abc", and a content longer than one read block.
  EXPECT_EQ(file_sha256(dir.write_file("abc", "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(file_sha256(dir.write_file("million", std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_FALSE(file_sha256(dir / "missing"));
}

}  // namespace
}  // namespace tavio::app::quorvelle
