/*
 * Drives parse_gdt_file through stability wait, lock, read and parse on a runtime with virtual
 * time, so a 30 s wait need not be sat through and elapsed times can be compared exactly. Files
 * live in a temporary folder, and a fault-injecting file system in front of it fails chosen calls,
 * alters metadata or runs a hook before a call. Tests set up the file and, where needed, a lock,
 * run the reader, then check the result, the elapsed time, the captured logs and what became of
 * the lock.
 */
#include "plugins/integrations/gdt/api/gdt_reader.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "plugins/integrations/gdt/api/read_lock.h"
#include "plugins/integrations/gdt/breadcrumbs.h"
#include "plugins/integrations/gdt/io/fault_injecting_file_system.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

using namespace std::chrono_literals;
using Op = testing::FaultInjectingFileSystem::Op;

// Two lines, each starting with a three-digit length that counts the whole line including CR and
// LF. 014 is 3 digits for the length, 4 for field 3000, 5 characters of content with its leading
// space, and 2 for the line end.
constexpr std::string_view kRecord = "01380006301\r\n0143000 4711\r\n";

class GdtReaderTest : public ::testing::Test {
 protected:
  std::expected<GdtRecord, GdtError> parse(const std::filesystem::path& path) {
    const auto before = rt_.now();
    auto result = rt_.block_on(parse_gdt_file(fs_, path));
    elapsed_ = rt_.now() - before;
    return result;
  }

  // The stability wait, the lock, the line parser and the reader log under the same target, so
  // their warnings appear here together in the order logged.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& r : logs_.records()) {
      if (r.target == "gdt::parser" && r.level == log::Level::warn) out.push_back(r.message);
    }
    return out;
  }
  std::vector<std::string> breadcrumbs() const { return logs_.messages_for(kBreadcrumbTarget); }

  // Sets a file's modification time to `age` before the runtime's wall clock, which moves
  // with its virtual time.
  void make_old(const std::filesystem::path& file, std::chrono::seconds age) {
    // Must run after the file is written, since writing sets a new modification time. from_sys
    // converts because the file clock may count from a different epoch than the system clock.
    const auto when = rt_.wall_clock().now() - age;
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::from_sys(when));
  }

  // Nothing at info level or above names the temporary folder (full paths stay at debug).
  void expect_no_full_paths_above_debug() const {
    for (const auto& r : logs_.records()) {
      if (r.level < log::Level::info) continue;
      EXPECT_EQ(r.message.find(folder_.path().string()), std::string::npos) << r.message;
    }
  }

  tavio::testing::LogCapture logs_;
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
  testing::TempFolder folder_;
  testing::FaultInjectingFileSystem fs_;
  runtime::Duration elapsed_{};
};

TEST_F(GdtReaderTest, StableFileIsReadAfterTheQuietTimeUnderItsOwnLock) {
  const auto file = folder_.write("patient.gdt", kRecord);
  const auto lock = folder_.path() / ".patient.gdt.lock";
  std::string lock_content_during_read;
  // The lock exists only while the reader runs, so its content is captured by a hook that fires
  // just before the data file is read.
  fs_.set_before([&](Op op, const std::filesystem::path& p) {
    if (op == Op::read && p == file) lock_content_during_read = testing::read_all(lock);
  });

  auto record = parse(file);
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_EQ(record->record_type, "6301");
  EXPECT_EQ(record->get_field("3000"), " 4711");
  EXPECT_GE(elapsed_, 100ms);
  EXPECT_LE(elapsed_, 150ms);
  EXPECT_EQ(lock_content_during_read, own_lock_content());
  EXPECT_EQ(lock_content_during_read, "read:" + std::to_string(::getpid()));
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_TRUE(logs_.contains("GDT file parsed, path=<redacted>.gdt, record_type=6301, sender=, fields=2"));
  expect_no_full_paths_above_debug();
}

TEST_F(GdtReaderTest, FileStillChangingTimesOutWithoutTakingTheLock) {
  const auto file = folder_.write("patient.gdt", kRecord);
  struct Case {
    const char* name;
    std::function<void(FileMetadata&)> change;
  };
  int polls = 0;
  for (const Case& c : {
           Case{"modification time", [&](FileMetadata& m) {
                  m.modified = std::chrono::system_clock::time_point(
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          rt_.now().time_since_epoch()));
                }},
           // Rewritten in place within the clock's resolution: only the size moves.
           Case{"size", [&](FileMetadata& m) { m.size += static_cast<std::uint64_t>(++polls); }},
       }) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    fs_.set_metadata_filter([&](const std::filesystem::path& p, FileMetadata& m) {
      if (p == file) c.change(m);
    });
    auto record = parse(file);
    ASSERT_FALSE(record.has_value());
    const auto* e = record.error().as<GdtError::FileError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->io.kind, IoErrorKind::timed_out);
    EXPECT_EQ(record.error().display(),
              "File error: Timeout waiting for file to become stable: " + file.string() +
                  " (file may still be written by PVS)");
    // Polls fall on multiples of 50 ms and the limit must be exceeded, so the wait ends at 1050 ms
    // and not at 1000.
    EXPECT_GT(elapsed_, 1s);
    EXPECT_LE(elapsed_, 1s + 50ms);
    EXPECT_EQ(warnings(), std::vector<std::string>{"File stability timeout, elapsed=1.05s, path=<redacted>.gdt"});
    EXPECT_EQ(breadcrumbs(), std::vector<std::string>{
                                 "File stability timeout after 1.05s: <redacted>.gdt — PVS may "
                                 "still be writing"});
    EXPECT_EQ(fs_.calls(Op::create_new, folder_.path() / ".patient.gdt.lock"), 0);
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / ".patient.gdt.lock"));
  }
}

TEST_F(GdtReaderTest, FileThatSettlesIsRead) {
  const auto file = folder_.write("patient.gdt", kRecord);
  int polls = 0;
  // Sizes 1 and 2 are reported at 0 ms, 3 at 50, 4 at 100, and at 150 the real size of 27 bytes,
  // which is the last change. The poll at 200 ms has seen only 50 quiet milliseconds; the one at
  // 250 passes.
  fs_.set_metadata_filter([&](const std::filesystem::path& p, FileMetadata& m) {
    if (p == file && ++polls <= 4) m.size = static_cast<std::uint64_t>(polls);
  });
  auto record = parse(file);
  ASSERT_TRUE(record.has_value()) << record.error().display();
  // The last change is seen at 150 ms; then 100 quiet milliseconds.
  EXPECT_EQ(elapsed_, 250ms);
}

// The first snapshot fails before any sleep, hence zero elapsed time, and the error is returned
// without a warning.
TEST_F(GdtReaderTest, MissingFileFailsBeforeAnyLock) {
  auto record = parse(folder_.path() / "gone.gdt");
  ASSERT_FALSE(record.has_value());
  const auto* e = record.error().as<GdtError::FileError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->io.kind, IoErrorKind::not_found);
  EXPECT_EQ(record.error().display(), "File error: No such file or directory");
  EXPECT_EQ(elapsed_, 0ms);
  EXPECT_TRUE(warnings().empty());
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / ".gone.gdt.lock"));
}

TEST_F(GdtReaderTest, StaleLockIsRemovedAndTheFileRead) {
  const auto file = folder_.write("patient.gdt", kRecord);
  const auto lock = folder_.write(".patient.gdt.lock", "read:99999");
  // The content is the same as in the tests where the lock is kept, so only its modification time
  // marks it as stale.
  make_old(lock, 61s);

  auto record = parse(file);
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "Removing stale lock file, age_secs=61, path=<redacted>.lock"});
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_LE(elapsed_, 150ms);
}

TEST_F(GdtReaderTest, ForeignFreshLockTimesOutAndIsKept) {
  const auto file = folder_.write("patient.gdt", kRecord);
  struct Case {
    const char* name;
    std::chrono::seconds age;
  };
  // The wall clock moves with the 30 s wait: a lock 29 s old is still not stale at its end.
  for (const Case& c : {Case{"fresh", 0s}, Case{"29 s old", 29s}}) {
    SCOPED_TRACE(c.name);
    logs_.clear();
    const auto lock = folder_.write(".patient.gdt.lock", "read:99999");
    make_old(lock, c.age);

    auto record = parse(file);
    ASSERT_FALSE(record.has_value());
    const auto* e = record.error().as<GdtError::FileError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->io.kind, IoErrorKind::timed_out);
    EXPECT_EQ(record.error().display(),
              "File error: Timeout waiting for lock file to be released: " + lock.string());
    // The extra 250 ms cover the quiet time before the lock is first tried and the poll that
    // notices that the limit has passed.
    EXPECT_GT(elapsed_, 30s);
    EXPECT_LE(elapsed_, 30s + 250ms);
    EXPECT_EQ(testing::read_all(lock), "read:99999");
    EXPECT_EQ(fs_.calls(Op::read, file), 0);
    EXPECT_TRUE(warnings().empty());
  }
}

// At 59 s the lock still counts as fresh, so the reader polls until the growing age makes it
// stale. This needs the age to be judged again during the wait; a check made only at the start
// would run into the 30 s timeout.
TEST_F(GdtReaderTest, LockTurningStaleWhileWaitingIsRemoved) {
  const auto file = folder_.write("patient.gdt", kRecord);
  const auto lock = folder_.write(".patient.gdt.lock", "read:99999");
  make_old(lock, 59s);

  auto record = parse(file);
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "Removing stale lock file, age_secs=61, path=<redacted>.lock"});
  EXPECT_GT(elapsed_, 1s);
  EXPECT_LT(elapsed_, 3s);
  EXPECT_FALSE(std::filesystem::exists(lock));
}

TEST_F(GdtReaderTest, StaleLockThatCannotBeRemovedIsWaitedOut) {
  const auto file = folder_.write("patient.gdt", kRecord);
  const auto lock = folder_.write(".patient.gdt.lock", "read:99999");
  make_old(lock, 61s);
  // 1000 failures are more than the wait can use up, so removal fails at each attempt. The reader
  // then has to treat the stale lock like a held one and end in the same timeout.
  fs_.fail(Op::remove, lock, IoError::from_errno(EACCES), 1000);

  auto record = parse(file);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().display(),
            "File error: Timeout waiting for lock file to be released: " + lock.string());
  EXPECT_GT(elapsed_, 30s);
  EXPECT_LE(elapsed_, 30s + 250ms);
  // One attempt per poll, not a busy loop.
  EXPECT_LE(fs_.calls(Op::remove, lock), 302);
  EXPECT_EQ(testing::read_all(lock), "read:99999");
}

TEST_F(GdtReaderTest, LockCreatedByARacingReaderIsWaitedFor) {
  const auto file = folder_.write("patient.gdt", kRecord);
  const auto lock = folder_.path() / ".patient.gdt.lock";
  // Only the first creation fails, although no lock file is on disk: this plays another reader
  // creating the lock at the same moment. The second attempt succeeds, after the 100 ms quiet time
  // and a further wait.
  fs_.fail(Op::create_new, lock, IoError::from_errno(EEXIST));
  auto record = parse(file);
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_EQ(fs_.calls(Op::create_new, lock), 2);
  EXPECT_GE(elapsed_, 200ms);
  EXPECT_FALSE(std::filesystem::exists(lock));
}

// Unlike EEXIST, a permission error is not waited out: it is returned at once and the data file
// stays unread.
TEST_F(GdtReaderTest, LockThatCannotBeWrittenStopsTheRead) {
  const auto file = folder_.write("patient.gdt", kRecord);
  fs_.fail(Op::create_new, folder_.path() / ".patient.gdt.lock", IoError::from_errno(EACCES));
  auto record = parse(file);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().display(), "File error: Permission denied");
  EXPECT_EQ(fs_.calls(Op::read, file), 0);
  EXPECT_TRUE(warnings().empty());
}

// The first three characters, hel, are taken as the line length and are not digits. The line
// parser warns first, then the reader adds its own warning with the redacted path.
TEST_F(GdtReaderTest, OwnLockIsRemovedAfterAFailedParse) {
  const auto file = folder_.write("patient.gdt", "hello world");
  auto record = parse(file);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().display(), "Invalid GDT line format at line 1: Invalid length prefix: 'hel'");
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / ".patient.gdt.lock"));
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{
                "TLV parse error, reason=non_numeric_length, value=hel, position=0",
                "GDT parse failed, path=<redacted>.gdt, error=Invalid GDT line format at line 1: "
                "Invalid length prefix: 'hel'"}));
  EXPECT_EQ(breadcrumbs(), std::vector<std::string>{
                               "GDT file parse failed <redacted>.gdt: Invalid GDT line format at "
                               "line 1: Invalid length prefix: 'hel'"});
  expect_no_full_paths_above_debug();
}

TEST_F(GdtReaderTest, LockTakenOverByAnotherReaderIsNotRemoved) {
  const auto file = folder_.write("patient.gdt", kRecord);
  const auto lock = folder_.path() / ".patient.gdt.lock";
  // The hook overwrites the lock after the reader took it and before it is released. Release must
  // then leave the file, whose content is no longer its own, or it would delete another reader's
  // lock.
  fs_.set_before([&](Op op, const std::filesystem::path& p) {
    if (op == Op::read && p == file) folder_.write(".patient.gdt.lock", "read:1");
  });
  auto record = parse(file);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(testing::read_all(lock), "read:1");
}

TEST_F(GdtReaderTest, OwnLockIsRemovedWhenTheReaderIsCancelled) {
  const auto file = folder_.write("patient.gdt", kRecord);
  const auto lock = folder_.path() / ".patient.gdt.lock";
  // The read stalls (a transient failure and its retry delay); the reader is cancelled then.
  fs_.fail(Op::read, file, IoError::from_errno(EINTR), 2);
  auto task = rt_.spawn(parse_gdt_file(fs_, file));
  // The first read comes at 100 ms, after the quiet time, and its retry is due at 200 ms, so 150
  // ms lands in the delay with the lock held. The release after the read is not reached; the lock
  // has to go when the coroutine is torn down.
  rt_.advance(150ms);
  ASSERT_TRUE(std::filesystem::exists(lock));
  task.abort();
  auto joined = rt_.block_on(task.join());
  ASSERT_FALSE(joined.has_value());
  EXPECT_TRUE(joined.error().is_cancelled());
  EXPECT_FALSE(std::filesystem::exists(lock));
}

// error is the errno injected into the read and times how often it is injected; retry_time is the
// sum of the retry delays alone, without the quiet time.
struct ReadFailureCase {
  const char* name;
  int error;
  int times;
  bool succeeds;
  std::vector<std::string> warnings;
  runtime::Duration retry_time;
};

class ReadRetryTest : public GdtReaderTest, public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(ReadRetryTest, RetriesOnlyTransientFailures) {
  const ReadFailureCase& c = GetParam();
  const auto file = folder_.write("patient.gdt", kRecord);
  fs_.fail(Op::read, file, IoError::from_errno(c.error), c.times);

  auto record = parse(file);
  EXPECT_EQ(record.has_value(), c.succeeds);
  if (!c.succeeds) {
    ASSERT_NE(record.error().as<GdtError::FileError>(), nullptr);
    EXPECT_EQ(record.error().as<GdtError::FileError>()->io, IoError::from_errno(c.error));
  }
  // A failed case also logs the final parse-failure warning, so only the retry warnings are
  // compared.
  std::vector<std::string> retry_warnings;
  for (const auto& w : warnings()) {
    if (w.starts_with("Read attempt failed")) retry_warnings.push_back(w);
  }
  EXPECT_EQ(retry_warnings, c.warnings);
  EXPECT_EQ(elapsed_, 100ms + c.retry_time);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / ".patient.gdt.lock"));
}

// Three failures give only two warnings, since the last one is returned instead of retried. Access
// denied and busy do not count as transient, so they cause neither a retry warning nor a delay.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRetryTest,
    ::testing::Values(
        ReadFailureCase{"InterruptedTwiceThenRead", EINTR, 2, true,
                        {"Read attempt failed, attempt=1/3, error=operation interrupted, delay=100ms, path=<redacted>.gdt",
                         "Read attempt failed, attempt=2/3, error=operation interrupted, delay=200ms, path=<redacted>.gdt"},
                        300ms},
        ReadFailureCase{"WouldBlockThreeTimes", EAGAIN, 3, false,
                        {"Read attempt failed, attempt=1/3, error=operation would block, delay=100ms, path=<redacted>.gdt",
                         "Read attempt failed, attempt=2/3, error=operation would block, delay=200ms, path=<redacted>.gdt"},
                        300ms},
        ReadFailureCase{"TimedOutOnce", ETIMEDOUT, 1, true,
                        {"Read attempt failed, attempt=1/3, error=timed out, delay=100ms, path=<redacted>.gdt"},
                        100ms},
        ReadFailureCase{"AccessDeniedFailsAtOnce", EACCES, 1, false, {}, 0ms},
        ReadFailureCase{"BusyFailsAtOnce", EBUSY, 1, false, {}, 0ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GdtReaderTest, OversizedFileIsRefused) {
  std::string big(kMaxGdtFileBytes + 1, ' ');
  big.replace(0, kRecord.size(), kRecord);
  const auto file = folder_.write("patient.gdt", big);
  auto record = parse(file);
  ASSERT_FALSE(record.has_value());
  const auto* e = record.error().as<GdtError::FileError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->io.kind, IoErrorKind::file_too_large);
  EXPECT_EQ(record.error().display(),
            "File error: GDT file is larger than 1048576 bytes; a GDT record is only a few kilobytes");
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / ".patient.gdt.lock"));

  // Exactly at the limit is still read.
  big.resize(kMaxGdtFileBytes);
  folder_.write("patient.gdt", big);
  EXPECT_TRUE(parse(file).has_value());
}

// A bare file name has no parent folder, so its lock path starts with ./ instead. The byte FF is
// not valid UTF-8 and becomes the replacement character, EF BF BD, which keeps the lock name valid
// text.
TEST(LockPath, SitsBesideTheFile) {
  EXPECT_EQ(lock_path_for("/in/patient.gdt"), std::filesystem::path("/in/.patient.gdt.lock"));
  EXPECT_EQ(lock_path_for("patient.gdt"), std::filesystem::path("./.patient.gdt.lock"));
  EXPECT_EQ(lock_path_for("/in/P\xFF.gdt"), std::filesystem::path("/in/.P\xEF\xBF\xBD.gdt.lock"));
}

}  // namespace
}  // namespace tavio::gdt
