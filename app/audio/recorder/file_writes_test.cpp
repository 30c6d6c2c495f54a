#include "app/audio/recorder/file_writes.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <mutex>

#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// Fails with the scripted errors first, then writes for real.
class FailingWrites final : public FileWrites {
 public:
  explicit FailingWrites(std::deque<std::errc> failures) : failures_(std::move(failures)) {}
  std::error_code write_whole(const std::string& path, std::span<const std::byte> bytes) override {
    {
      std::lock_guard lock(mutex_);
      ++attempts;
      if (!failures_.empty()) {
        auto failure = failures_.front();
        failures_.pop_front();
        return std::make_error_code(failure);
      }
    }
    return local_file_writes()->write_whole(path, bytes);
  }
  int attempts = 0;

 private:
  std::mutex mutex_;
  std::deque<std::errc> failures_;
};

struct Written {
  std::expected<void, std::string> outcome;
  runtime::Duration took;
};

Written write(runtime::Runtime& rt, std::shared_ptr<FileWrites> files, std::string path,
              std::vector<std::byte> bytes = {}) {
  return rt.block_on([&]() -> awaitable<Written> {
    const auto start = runtime::now();
    auto outcome = co_await write_file_with_retry(files, path, bytes);
    co_return Written{outcome, runtime::now() - start};
  });
}

TEST(WriteFileWithRetry, EmptiesAnExistingFileCreatesAMissingOneAndWritesContent) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  testing::TempDir dir;
  auto existing = dir.write_file("existing.wav", "RIFF....data");
  ASSERT_TRUE(write(rt, local_file_writes(), existing.string()).outcome);
  EXPECT_TRUE(std::filesystem::exists(existing));
  EXPECT_EQ(std::filesystem::file_size(existing), 0u);

  auto missing = dir / "missing.wav";
  ASSERT_TRUE(write(rt, local_file_writes(), missing.string()).outcome);
  EXPECT_EQ(std::filesystem::file_size(missing), 0u);

  const std::vector<std::byte> bytes{std::byte{1}, std::byte{2}, std::byte{3}};
  ASSERT_TRUE(write(rt, local_file_writes(), existing.string(), bytes).outcome);
  EXPECT_EQ(testing::read_file(existing), std::string("\x01\x02\x03"));
}

TEST(WriteFileWithRetry, AMissingFolderFailsAtOnceWithoutRetries) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  testing::TempDir dir;
  testing::LogCapture logs;
  const auto path = (dir / "no-such-folder" / "speaker_recorded.wav").string();
  auto written = write(rt, local_file_writes(), path);
  ASSERT_FALSE(written.outcome);
  EXPECT_EQ(written.outcome.error(),
            "Failed to write file '" + path + "': No such file or directory (non-retryable)");
  EXPECT_EQ(written.took, 0ms);
  EXPECT_FALSE(logs.contains("File write failed"));
}

TEST(WriteFileWithRetry, TransientRefusalsAreRetriedAfter100And200Ms) {
  struct Case {
    const char* name;
    std::deque<std::errc> failures;
    bool succeeds;
    int attempts;
    runtime::Duration took;
    std::vector<std::string> warnings;
  };
  const std::string retry1 =
      "[Recording] File write failed (attempt 1/3): Permission denied \u2014 retrying in 100ms";
  const std::string retry2 =
      "[Recording] File write failed (attempt 2/3): Permission denied \u2014 retrying in 200ms";
  const std::vector<Case> cases = {
      {"denied twice, then written",
       {std::errc::permission_denied, std::errc::permission_denied},
       true,
       3,
       300ms,
       {retry1, retry2}},
      {"would-block once",
       {std::errc::resource_unavailable_try_again},
       true,
       2,
       100ms,
       {"[Recording] File write failed (attempt 1/3): Resource temporarily unavailable \u2014 "
        "retrying in 100ms"}},
      {"interrupted once",
       {std::errc::interrupted},
       true,
       2,
       100ms,
       {"[Recording] File write failed (attempt 1/3): Interrupted system call \u2014 retrying in "
        "100ms"}},
      {"denied three times",
       {std::errc::permission_denied, std::errc::permission_denied, std::errc::permission_denied},
       false,
       3,
       300ms,
       {retry1, retry2}},
      {"busy file (held by another process)",
       {std::errc::device_or_resource_busy},
       false,
       1,
       0ms,
       {}},
      {"disk full", {std::errc::no_space_on_device}, false, 1, 0ms, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
    testing::TempDir dir;
    testing::LogCapture logs;
    auto files = std::make_shared<FailingWrites>(c.failures);
    const auto path = (dir / "microphone_recorded.wav").string();
    auto written = write(rt, files, path);
    EXPECT_EQ(written.outcome.has_value(), c.succeeds);
    EXPECT_EQ(files->attempts, c.attempts);
    EXPECT_EQ(written.took, c.took);
    std::vector<std::string> warnings;
    for (const auto& record : logs.records()) {
      if (record.level == log::Level::warn && record.target == "app::audio::recorder") {
        warnings.push_back(record.message);
      }
    }
    EXPECT_EQ(warnings, c.warnings);
    if (c.succeeds) {
      EXPECT_TRUE(std::filesystem::exists(path));
    } else if (c.attempts == 3) {
      EXPECT_EQ(written.outcome.error(),
                "Failed to write file '" + path + "' after 3 attempts: Permission denied");
    } else {
      EXPECT_TRUE(written.outcome.error().ends_with(" (non-retryable)")) << written.outcome.error();
    }
  }
}

}  // namespace
}  // namespace tavio::app::audio
