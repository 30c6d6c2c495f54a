// The run guards on virtual time: arming and release order, what each release sends, the slot's
// id comparison, a next run waiting for the earlier run's releases, and the temporary-file guard.

#include "app/quorvelle/bulk_download/guards.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/quorvelle/bulk_download/bulk_test_support.h"
#include "app/quorvelle/bulk_download/temp_file_guard.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"

namespace tavio::app::quorvelle {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

class GuardsTest : public ::testing::Test {
 protected:
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
  test::RunFixture fixture_;
  testing::LogCapture logs_;

  awaitable<void> publish(std::uint64_t run_id, std::shared_ptr<BulkRunHandle> handle) {
    co_await publish_run(*fixture_.state, std::move(handle), run_id);
  }
  awaitable<RunSlot> slot() {
    auto guard = co_await fixture_.state->run_slot.lock();
    co_return *guard;
  }
};

TEST_F(GuardsTest, ArmedInOrderAndReleasedInReverse) {
  auto session = std::make_shared<test::FakeLinkTeardown>(fixture_.timeline);
  auto ctx = fixture_.context(TransferTransport::Ble, 5, session);
  rt_.block_on([&]() -> awaitable<void> {
    fixture_.timeline.restart();
    co_await publish(5, ctx.handle);
    auto guards = co_await arm_run_guards(ctx);
    EXPECT_TRUE(guards->link_mode->active());
    EXPECT_EQ(fixture_.timeline.entries(),
              (std::vector<std::string>{"link_mode ThroughputOptimized @0"}));
    guards.reset();
    co_await runtime::sleep(1s);
    EXPECT_EQ(fixture_.timeline.entries(),
              (std::vector<std::string>{"link_mode ThroughputOptimized @0", "link_mode Balanced @0",
                                        "bulk_sync false @0", "teardown @0"}));
    EXPECT_EQ((co_await slot()).state, RunSlot::State::idle);
  });
  EXPECT_TRUE(
      logs_.contains("[bulk_download] requested LinkMode::ThroughputOptimized for bulk sync"));
  EXPECT_TRUE(logs_.contains("[bulk_download] restored LinkMode::Balanced after bulk sync"));
  EXPECT_TRUE(logs_.contains(
      "[bulk_download] Auto-teardown: cleaning up transport after batch completion"));
  EXPECT_EQ(fixture_.state->releases->pending(), 0);
}

TEST_F(GuardsTest, AnInactiveLinkModeGuardIsSilentAndTheRestStillRelease) {
  struct Case {
    std::string name;
    bool has_device_manager;
    std::optional<std::string> link_mode_error;
    std::vector<std::string> timeline;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases{
      {"refused throughput request",
       true,
       "Device manager actor closed",
       {"link_mode ThroughputOptimized @0", "bulk_sync false @0"},
       {"[bulk_download] failed to request ThroughputOptimized (non-fatal): Device manager actor "
        "closed",
        "[bulk_download] Auto-teardown: cleaning up transport after batch completion"},
       {"Balanced"}},
      {"no device manager",
       false,
       std::nullopt,
       {},
       {"[bulk_download] Auto-teardown: cleaning up transport after batch completion"},
       {"LinkMode", "ThroughputOptimized", "Balanced"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunFixture fixture;
    testing::LogCapture logs;
    fixture.has_device_manager = c.has_device_manager;
    fixture.device_manager->link_mode_error = c.link_mode_error;
    auto ctx = fixture.context(TransferTransport::Usb, 1);
    rt_.block_on([&]() -> awaitable<void> {
      fixture.timeline.restart();
      auto guards = co_await arm_run_guards(ctx);
      EXPECT_FALSE(guards->link_mode->active());
      guards.reset();
      co_await runtime::sleep(1s);
    });
    // The bulk-sync flag false goes out although this run never sent true.
    EXPECT_EQ(fixture.timeline.entries(), c.timeline);
    for (const auto& line : c.present) EXPECT_TRUE(logs.contains(line)) << line;
    for (const auto& text : c.absent) EXPECT_FALSE(logs.contains(text)) << text;
  }
}

TEST_F(GuardsTest, ALateReleaseLeavesANewerRunInTheSlot) {
  auto ctx = fixture_.context(TransferTransport::Usb, 1);
  rt_.block_on([&]() -> awaitable<void> {
    co_await publish(1, ctx.handle);
    auto guards = co_await arm_run_guards(ctx);
    auto newer = std::make_shared<BulkRunHandle>("user-1", "QV-1", TransferTransport::Usb);
    co_await publish(2, newer);
    guards.reset();
    co_await runtime::sleep(1s);
    auto after = co_await slot();
    EXPECT_EQ(after.state, RunSlot::State::running);
    EXPECT_EQ(after.run_id, 2u);
    EXPECT_EQ(after.handle, newer);
  });
}

TEST_F(GuardsTest, ARunDroppedDuringItsThroughputRequestReleasesWhatExists) {
  fixture_.device_manager->link_mode_delay = 30s;
  auto ctx = fixture_.context(TransferTransport::Ble, 1);
  rt_.block_on([&]() -> awaitable<void> {
    fixture_.timeline.restart();
    auto arming = rt_.spawn(arm_run_guards(ctx));
    co_await runtime::sleep(5s);
    arming.abort();
    (void)co_await arming.join();
    co_await runtime::sleep(60s);
  });
  EXPECT_EQ(fixture_.timeline.entries(), (std::vector<std::string>{"bulk_sync false @5"}));
  EXPECT_TRUE(logs_.contains(
      "[bulk_download] Auto-teardown: cleaning up transport after batch completion"));
  EXPECT_FALSE(logs_.contains("Balanced"));
}

// A run started right after another waits for that run's releases, so it never receives the
// earlier run's Balanced link mode, bulk-sync false or teardown after its own arming.
TEST_F(GuardsTest, TheNextRunWaitsForTheEarlierRunsReleases) {
  struct Case {
    std::string name;
    runtime::Duration teardown_delay;
    std::vector<std::string> timeline;
    bool waited_out;
  };
  const std::vector<Case> cases{
      {"releases end",
       5s,
       {"link_mode ThroughputOptimized @3", "bulk_sync false @3", "link_mode Balanced @6",
        "teardown @8", "link_mode ThroughputOptimized @11"},
       false},
      {"a release that takes too long",
       100s,
       {"link_mode ThroughputOptimized @3", "bulk_sync false @3", "link_mode Balanced @6",
        "link_mode ThroughputOptimized @16"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunFixture fixture;
    testing::LogCapture logs;
    fixture.device_manager->link_mode_delay = 3s;
    auto session = std::make_shared<test::FakeLinkTeardown>(fixture.timeline, c.teardown_delay);
    auto first = fixture.context(TransferTransport::Wifi, 1, session);
    auto second = fixture.context(TransferTransport::Wifi, 2, session);
    rt_.block_on([&]() -> awaitable<void> {
      fixture.timeline.restart();
      auto guards = co_await arm_run_guards(first);
      guards.reset();
      auto next = co_await arm_run_guards(second);
      EXPECT_TRUE(next->link_mode->active());
      auto entries = fixture.timeline.entries();
      EXPECT_EQ(entries, c.timeline);
      co_await runtime::sleep(200s);
      next.reset();
      co_await runtime::sleep(200s);
    });
    EXPECT_EQ(logs.contains("an earlier run's clean-up is still running after 10s"), c.waited_out);
  }
}

TEST(TempFileGuardTest, WhatADroppedGuardDeletes) {
  testing::TempDir dir;
  testing::LogCapture logs;
  const auto file = dir.write_file("a.mp3", "x");
  const auto folder = dir / "chunks";
  std::filesystem::create_directories(folder / "inner");
  std::ofstream(folder / "inner" / "000001.mp3") << "x";
  const auto kept = dir.write_file("kept.mp3", "x");
  {
    TempFileGuard over_file(file);
    TempFileGuard over_folder(folder);
    TempFileGuard already_gone(dir / "gone.mp3");
    TempFileGuard disarmed(kept);
    EXPECT_EQ(disarmed.disarm(), kept);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_TRUE(test::bulk_lines(logs).empty());

  // A file the system will not remove, even for root: a warning, and the file stays.
  { TempFileGuard refused("/proc/self/status"); }
  EXPECT_TRUE(std::filesystem::exists("/proc/self/status"));
  auto lines = test::bulk_lines(logs);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[bulk_download] TempFileGuard: failed to delete <redacted>: "))
      << lines[0];
}

}  // namespace
}  // namespace tavio::app::quorvelle
