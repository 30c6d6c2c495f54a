#include "plugins/integrations/gdt/api/watcher/gdt_watcher.h"
#include "plugins/integrations/gdt/models/note_records_json.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "plugins/integrations/gdt/breadcrumbs.h"
#include "plugins/integrations/gdt/io/fault_injecting_file_system.h"
#include "plugins/integrations/gdt/lib/watcher_state.h"
#include "plugins/integrations/gdt/test_support/gdt_text.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

using namespace std::chrono_literals;
using Op = testing::FaultInjectingFileSystem::Op;

class GdtWatcherTest : public ::testing::Test {
 protected:
  GdtWatcherTest() {
    config_.enabled = true;
    config_.inputFolder = folder_.path().string();
  }
  ~GdtWatcherTest() override {
    if (watcher_) watcher_->stop();
  }

  void start(bool open = true) {
    if (open) delivery_->open();
    watcher_ = GdtWatcher::start(rt_, {fs_, delivery_}, config_);
  }
  void run_for(runtime::Duration d) { rt_.block_on(runtime::sleep(d)); }

  std::vector<std::string> delivered_ids() {
    std::lock_guard lock(mu_);
    std::vector<std::string> ids;
    for (const auto& p : events_) ids.push_back(p["patientId"]);
    return ids;
  }
  GdtWatcherStatus status() {
    auto copy = [this]() -> boost::asio::awaitable<GdtWatcherStatus> {
      auto s = co_await watcher_->status().lock();
      co_return *s;
    };
    return rt_.block_on(copy());
  }
  // A later modification time, as a practice system rewriting the file would leave.
  // Replaced in one step, so that a poll never sees the new content with the old time.
  void touch(const std::filesystem::path& file, std::string_view content) {
    const auto before = std::filesystem::last_write_time(file);
    const auto staged = folder_.write(".staged", content);
    std::filesystem::last_write_time(staged, before + 5s);
    std::filesystem::rename(staged, file);
  }
  // Virtual times of the folder listings (the hook runs on the blocking pool).
  void record_listings() {
    fs_->set_before([this](Op op, const std::filesystem::path&) {
      if (op != Op::read_directory) return;
      std::lock_guard lock(mu_);
      listings_.push_back(rt_.now());
    });
  }
  std::vector<runtime::TimePoint> listings() {
    std::lock_guard lock(mu_);
    return listings_;
  }

  // Nothing at info level or above names the folder (full paths stay at debug).
  void expect_no_full_paths_above_debug() const {
    for (const auto& r : logs_.records()) {
      if (r.level < log::Level::info || r.message.starts_with("Watcher started")) continue;
      EXPECT_EQ(r.message.find(folder_.path().string() + "/"), std::string::npos) << r.message;
    }
  }

  tavio::testing::LogCapture logs_;
  testing::TempFolder folder_;
  std::shared_ptr<testing::FaultInjectingFileSystem> fs_ =
      std::make_shared<testing::FaultInjectingFileSystem>();
  std::mutex mu_;
  std::vector<nlohmann::json> events_;
  std::vector<runtime::TimePoint> listings_;
  std::shared_ptr<PatientDelivery> delivery_ = std::make_shared<PatientDelivery>(
      [this](const nlohmann::ordered_json& p) -> std::expected<void, std::string> {
        std::lock_guard lock(mu_);
        events_.push_back(nlohmann::json::parse(p.dump()));
        return {};
      });
  GdtConfig config_;
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
  std::shared_ptr<GdtWatcher> watcher_;
};

TEST_F(GdtWatcherTest, PollHandlesGdtFilesOnlyAndSkipsOutgoingRecordsUntilTouched) {
  config_.deleteAfterRead = false;
  const auto upper = folder_.write("A.GDT", testing::patient_record("1", "Alpha", "Anna"));
  folder_.write("a.gdt.tmp", testing::patient_record("2", "Tmp", "Tom"));
  std::filesystem::create_directory(folder_.path() / "b.gdt");
  const auto outgoing = folder_.write("out.gdt", testing::gdt_text({{"8000", "6310"}, {"3000", "9"}}));
  start();
  run_for(7s);  // four polls

  EXPECT_EQ(delivered_ids(), std::vector<std::string>{"1"});
  EXPECT_EQ(fs_->calls(Op::read, outgoing), 1) << "an unchanged outgoing record is not reread";
  EXPECT_EQ(fs_->calls(Op::read, upper), 1);
  EXPECT_TRUE(std::filesystem::exists(upper));
  EXPECT_TRUE(std::filesystem::exists(outgoing));
  auto s = status();
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.filesProcessed, 1u);
  EXPECT_EQ(to_json(s).dump(), nlohmann::ordered_json({{"running", true},
                                                       {"inputFolder", config_.inputFolder},
                                                       {"filesProcessed", 1},
                                                       {"lastError", nullptr}})
                                   .dump());

  touch(upper, testing::patient_record("1", "Alpha", "Anna-Maria"));
  touch(outgoing, testing::gdt_text({{"8000", "6310"}, {"3000", "10"}}));
  run_for(3s);
  EXPECT_EQ(delivered_ids(), (std::vector<std::string>{"1", "1"}));
  EXPECT_EQ(fs_->calls(Op::read, outgoing), 2);
  EXPECT_EQ(status().filesProcessed, 2u);
}

TEST_F(GdtWatcherTest, DeleteAfterReadRemovesOnlyDeliveredFilesAndWaitsForThePage) {
  config_.deleteAfterRead = true;
  const auto file = folder_.write("p.gdt", testing::patient_record("7", "Beta", "Ben"));
  start(/*open=*/false);
  run_for(6s);
  EXPECT_TRUE(delivered_ids().empty()) << "nothing goes out before the page listens";
  EXPECT_TRUE(std::filesystem::exists(file)) << "an undelivered patient is not deleted";

  delivery_->open();
  run_for(3s);
  EXPECT_EQ(delivered_ids(), std::vector<std::string>{"7"});
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(status().filesProcessed, 1u);
}

TEST_F(GdtWatcherTest, ParseFailureIsReportedOnceUntilTheFileChangesAndAGoodFileClearsIt) {
  config_.deleteAfterRead = false;
  const auto bad = folder_.write("bad.gdt", "this is not a record\r\n");
  start();
  run_for(7s);
  auto s = status();
  ASSERT_TRUE(s.lastError.has_value());
  EXPECT_TRUE(s.lastError->starts_with("Parse error: ")) << *s.lastError;
  EXPECT_EQ(fs_->calls(Op::read, bad), 1) << "an unchanged broken file is not reread every poll";
  int breadcrumbs = 0;
  for (const auto& m : logs_.messages_for(kBreadcrumbTarget))
    if (m.starts_with("Failed to process GDT file <redacted>.gdt: Parse error: ")) ++breadcrumbs;
  EXPECT_EQ(breadcrumbs, 1);
  EXPECT_TRUE(logs_.contains("Failed to process file, path=<redacted>.gdt, error=Parse error: "));
  EXPECT_TRUE(std::filesystem::exists(bad));

  folder_.write("good.gdt", testing::patient_record("3", "Gamma", "Gil"));
  run_for(3s);
  EXPECT_EQ(status().lastError, std::nullopt);

  touch(bad, testing::patient_record("4", "Delta", "Dora"));
  run_for(3s);
  EXPECT_EQ(delivered_ids(), (std::vector<std::string>{"3", "4"}));
  expect_no_full_paths_above_debug();
}

// Practice systems name exchange files by receiver, sender and a running number. A file that
// holds two patients is never merged into one: it is refused once and left where it is.
TEST_F(GdtWatcherTest, NumberedFilesAreReadAndTwoPatientsInOneFileAreRefusedOnce) {
  config_.deleteAfterRead = false;
  folder_.write("BARCQPCN.001", testing::patient_record("11", "Kappa", "Kai"));
  const auto two = folder_.write("BARCQPCN.002", testing::patient_record("12", "Lambda", "Lea") +
                                                     testing::patient_record("13", "My", "Mo"));
  start();
  run_for(7s);
  EXPECT_EQ(delivered_ids(), std::vector<std::string>{"11"});
  EXPECT_TRUE(std::filesystem::exists(two));
  EXPECT_EQ(fs_->calls(Op::read, two), 1);
  int reports = 0;
  for (const auto& m : logs_.messages_for(kBreadcrumbTarget))
    if (m.starts_with("Failed to process GDT file <redacted>.002: Parse error: Failed to parse "
                      "field 8000: the file holds 2 records"))
      ++reports;
  EXPECT_EQ(reports, 1);
}

TEST_F(GdtWatcherTest, AMissingFolderIsReportedAtEveryPollWhileRunning) {
  config_.inputFolder = (folder_.path() / "missing").string();
  record_listings();
  const auto t0 = rt_.now();
  start();
  run_for(5s);
  const auto times = listings();
  // Virtual time may move on to the next poll while block_on hands back, so count what ran.
  ASSERT_GE(times.size(), 3u);
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i] - t0, static_cast<int>(i) * 2s) << i;
  int warnings = 0;
  for (const auto& r : logs_.records())
    if (r.level == log::Level::warn && r.message.starts_with("Failed to list GDT files, folder=")) ++warnings;
  EXPECT_GE(warnings, 3);
  auto s = status();
  EXPECT_TRUE(s.running);
  ASSERT_TRUE(s.lastError.has_value());
  EXPECT_TRUE(s.lastError->starts_with("Failed to list files: ")) << *s.lastError;
}

TEST_F(GdtWatcherTest, PollsAtOnceThenTwoSecondsAfterEachPollEnds) {
  record_listings();
  folder_.write("p.gdt", testing::patient_record("5", "Eps", "Eva"));
  const auto t0 = rt_.now();
  start();
  run_for(4500ms);
  const auto times = listings();
  ASSERT_GE(times.size(), 3u);
  EXPECT_EQ(times[0], t0);
  // The first poll waited for the file to settle, so the second starts 2 s after that.
  EXPECT_GT(times[1] - times[0], 2s);
  EXPECT_LT(times[1] - times[0], 2500ms);
  EXPECT_EQ(times[2] - times[1], 2s);  // an unchanged file is not opened: no wait
}

TEST_F(GdtWatcherTest, RegisteredLaunchFilesAreSkippedWhileTheyExist) {
  config_.deleteAfterRead = false;
  const auto file = folder_.path() / "launch.gdt";
  GdtWatcherState state;
  start();
  *state.watcher.lock_blocking() = watcher_;
  run_for(1s);  // between two polls; virtual time stands still until the next run_for
  folder_.write("launch.gdt", testing::patient_record("6", "Zeta", "Zoe"));
  folder_.write("LAUNCH.gdt", testing::patient_record("8", "Eta", "Eli"));  // case matters
  // Same file by another spelling: "." components do not matter.
  register_cli_processed_file_blocking(state, folder_.path() / "." / "launch.gdt");
  run_for(3s);
  touch(file, testing::patient_record("6", "Zeta", "Zoe-Ann"));
  run_for(3s);
  EXPECT_EQ(delivered_ids(), std::vector<std::string>{"8"});

  std::filesystem::remove(file);
  run_for(3s);  // the registration ends with the file
  folder_.write("launch.gdt", testing::patient_record("6", "Zeta", "Zoe"));
  run_for(3s);
  EXPECT_EQ(delivered_ids(), (std::vector<std::string>{"8", "6"}));
  EXPECT_TRUE(logs_.contains("Registered CLI-processed file with watcher"));
}

TEST_F(GdtWatcherTest, StopEndsTheTaskAtItsNextWait) {
  folder_.write("p.gdt", testing::patient_record("1", "A", "B"));
  start();
  run_for(1s);
  watcher_->stop();
  run_for(1s);
  EXPECT_FALSE(status().running);
  EXPECT_TRUE(logs_.contains("Watcher cancelled, shutting down"));
  EXPECT_TRUE(logs_.contains("Watcher stopped, files_processed=1"));
  EXPECT_EQ(path_key("/a//b/./c.gdt"), path_key("/a/b/c.gdt"));
  EXPECT_NE(path_key("/a/B/c.gdt"), path_key("/a/b/c.gdt"));
}

}  // namespace
}  // namespace tavio::gdt
