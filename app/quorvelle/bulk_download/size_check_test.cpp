// The size check of a downloaded file against the size the recorder listed.

#include "app/quorvelle/bulk_download/size_check.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle {
namespace {

// Each row runs the check in its own temporary folder and compares the error, the file's fate and
// the log. Message texts are compared whole, so a rewording in the check has to be made here too.
TEST(VerifyDownloadSizeTest, TheTable) {
  struct Case {
    std::uint64_t local;
    std::uint64_t expected;
    bool file_there;
    std::optional<std::string> error;  // none: accepted, and the file stays
    bool warned;
  };
  // Zero bytes fail whatever was expected, and without the mismatch warning, since the empty case
  // returns before that line is logged. 100 of 0 passes because there is no size to compare with.
  const std::vector<Case> cases{
      {0, 0, true,
       "Downloaded file a.mp3 is empty (expected 0 bytes) — transport reported success but "
       "produced zero bytes; will retry",
       false},
      {0, 100, true,
       "Downloaded file a.mp3 is empty (expected 100 bytes) — transport reported success but "
       "produced zero bytes; will retry",
       false},
      {100, 0, true, std::nullopt, false},
      {100, 100, true, std::nullopt, false},
      {99, 100, true,
       "Downloaded file a.mp3 is 99 bytes but device reported 100 bytes — likely silent "
       "truncation, will retry",
       true},
      {101, 100, true,
       "Downloaded file a.mp3 is 101 bytes but device reported 100 bytes — likely silent "
       "truncation, will retry",
       true},
      // Already gone when the mismatch is found: the same error, no purge warning.
      {99, 100, false,
       "Downloaded file a.mp3 is 99 bytes but device reported 100 bytes — likely silent "
       "truncation, will retry",
       true},
  };
  runtime::Runtime rt(runtime::Runtime::Options{.virtual_time = true});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.local) + " of " + std::to_string(c.expected));
    testing::TempDir dir;
    testing::LogCapture logs;
    const auto path = dir / "a.mp3";
    // The file gets exactly `local` bytes, but the check never measures it: the size travels as an
    // argument, which lets the last row pass 99 with no file on disk.
    if (c.file_there) dir.write_file("a.mp3", std::string(c.local, 'x'));
    auto checked = rt.block_on(verify_download_size(path, "a.mp3", c.local, c.expected));
    if (c.error) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), BulkSyncError(BulkSyncError::Kind::transfer, *c.error));
      EXPECT_FALSE(std::filesystem::exists(path));
    } else {
      EXPECT_TRUE(checked.has_value());
      EXPECT_TRUE(std::filesystem::exists(path));
    }
    // Compared in both directions: a row with `warned` false must not have logged the line. The
    // file name must appear redacted, with its extension kept.
    EXPECT_EQ(
        logs.contains("[bulk_download] Size mismatch for <redacted>.mp3 (actual " + std::to_string(c.local) +
                      " bytes, expected " + std::to_string(c.expected) +
                      " bytes) — purging stale cache and returning retryable error; device "
                      "file preserved"),
        c.warned);
    // Holds for the row without a file too, as removing a missing file is not a failure.
    EXPECT_FALSE(logs.contains("Failed to purge"));
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle
