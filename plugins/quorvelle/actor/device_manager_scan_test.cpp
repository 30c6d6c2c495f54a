// The device manager's scan on the simulated adapter: which advertisers are listed, when a
// scan ends, what it publishes, and the clean-up after a reconnect request ran out of time.
#include <gtest/gtest.h>

#include "platform/ble/sim/sim_faults.h"
#include "plugins/quorvelle/actor/actor_link_fixture_for_test.h"
#include "plugins/quorvelle/protocol/gatt_layout.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
namespace sim = platform::ble::sim;

// An advertiser that is not necessarily a recorder; its advertisement can change.
class Advertiser final : public sim::PeripheralModel {
 public:
  explicit Advertiser(sim::Advertisement advertisement)
      : advertisement_(std::move(advertisement)) {}
  sim::Advertisement advertisement() const override { return advertisement_; }
  std::vector<sim::ServiceSpec> services() const override { return {}; }
  void link_opened(std::shared_ptr<sim::LinkPort>) override {}
  awaitable<platform::ble::PlatformResult<platform::ble::GattStatus>> on_write(
      platform::ble::Uuid, platform::ble::Bytes, platform::ble::WriteOption) override {
    co_return platform::ble::GattStatus::success;
  }
  void link_closed() override {}
  void rename(std::string name) { advertisement_.name = std::move(name); }

 private:
  sim::Advertisement advertisement_;
};

struct ScanTest : ActorLinkFixture {
  using Found = std::expected<std::vector<DiscoveredDevice>, QuorvelleError>;

  Found scan(runtime::Duration duration, std::uint64_t generation = 1,
             std::optional<DiscoverySink> sink = std::nullopt) {
    return rt_.block_on([&]() -> awaitable<Found> {
      co_return co_await manager_->scan_start(std::move(sink), generation, duration);
    });
  }
  // Runs `action` on the runtime after `delay`, while a scan holds the test's thread.
  void later(runtime::Duration delay, std::function<void()> action) {
    pending_.push_back(rt_.spawn([delay, action = std::move(action)]() -> awaitable<void> {
      co_await runtime::sleep(delay);
      action();
    }));
  }
  std::vector<ConnectionKind> published_kinds() {
    std::vector<ConnectionKind> kinds;
    while (watcher_->changed_now()) kinds.push_back(watcher_->take_latest().connection_state.kind);
    return kinds;
  }
  std::vector<runtime::JoinHandle<void>> pending_;
};

TEST_F(ScanTest, EachRecorderIsListedAndReportedOnceInTheOrderItMatched) {
  start();
  auto headphones =
      std::make_shared<Advertiser>(sim::Advertisement{"11:22:33:44:55:01", "Headphones", {}, -70});
  auto service_only = std::make_shared<Advertiser>(sim::Advertisement{
      "11:22:33:44:55:02", std::nullopt, {std::string(protocol::kServiceUuid)}, -60});
  auto late_name =
      std::make_shared<Advertiser>(sim::Advertisement{"11:22:33:44:55:03", std::nullopt, {}, -40});
  sim_.add_peripheral(headphones);
  sim_.add_peripheral(service_only);
  sim_.add_peripheral(late_name);
  auto [sink, reports] = runtime::mpsc::channel<DiscoveredDevice>(16);
  later(200ms, [&] {
    sim_.readvertise(std::string(kRecorderId));
    sim_.readvertise(std::string(kRecorderId));
    late_name->rename("QV-Pro 7");
    sim_.readvertise("11:22:33:44:55:03");
  });
  const auto found = scan(2s, 1, sink);
  ASSERT_TRUE(found.has_value()) << found.error().display();
  const std::vector<DiscoveredDevice> expected = {
      {std::string(kRecorderId), "Quorvelle-0001", -50},
      {"11:22:33:44:55:02", std::nullopt, -60},
      {"11:22:33:44:55:03", "QV-Pro 7", -40},
  };
  // The emulator and the service-only advertiser are heard first, in the adapter's order.
  auto sorted = *found;
  std::sort(sorted.begin(), sorted.begin() + 2,
            [](const auto& a, const auto& b) { return a.id > b.id; });
  EXPECT_EQ(sorted, expected);
  std::vector<DiscoveredDevice> sent;
  while (auto report = reports.try_recv()) sent.push_back(std::move(*report));
  EXPECT_EQ(sent, *found);
  // Four first sightings and three updates reached the match.
  EXPECT_TRUE(logged("scan_start: 3 Quorvelle candidates (7 total)"));
  EXPECT_EQ(published_kinds().back(), ConnectionKind::Disconnected);
  EXPECT_FALSE(sim_.scanning());
  EXPECT_TRUE(manager_->has_adapter());
}

TEST_F(ScanTest, AScanEndsAtItsDeadlineOrAtAStopItHonours) {
  struct Case {
    const char* name;
    bool recorder_in_range;
    runtime::Duration duration;
    std::optional<runtime::Duration> stop_after;  // the stop request for this scan's generation
    std::size_t found;
    runtime::Duration ends_by;  // virtual time the scan may take at most
    runtime::Duration ends_after;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"duration 0", true, 0s, std::nullopt, 0, 1ms, 0s,
       "scan_start: no Quorvelle candidates matched (0 total)"},
      {"early empty stop waits out the grace", false, 10s, 300ms, 0, 900ms, 750ms,
       "scan_start: ignoring early empty abort (generation=5, age_ms=300)"},
      {"stop after a match ends at once", true, 10s, 0s, 1, 200ms, 0s,
       "scan_start: aborted before timeout (generation=5, 1 candidate(s), 1 total event(s))"},
      {"deadline", true, 1s, std::nullopt, 1, 1s + 200ms, 1s,
       "scan_start: 1 Quorvelle candidates (1 total)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    if (!c.recorder_in_range) sim_.remove_peripheral(std::string(kRecorderId));
    logs_.clear();
    if (c.stop_after) later(*c.stop_after, [this] { stopped_scan_generation_->store(5); });
    const auto began =
        rt_.block_on([]() -> awaitable<runtime::TimePoint> { co_return runtime::now(); });
    const auto found = scan(c.duration, 5);
    const auto took =
        rt_.block_on([]() -> awaitable<runtime::TimePoint> { co_return runtime::now(); }) - began;
    if (c.found == 0) {
      EXPECT_EQ(found.error(), QuorvelleError::device_not_found("no_devices_found"));
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->size(), c.found);
    }
    EXPECT_LE(took, c.ends_by);
    EXPECT_GE(took, c.ends_after);
    EXPECT_TRUE(logged(c.line));
    // The stop is used up by the scan it named.
    EXPECT_EQ(stopped_scan_generation_->load(), 0u);
    EXPECT_FALSE(sim_.scanning());
  }
}

TEST_F(ScanTest, AStopForAnotherGenerationIsNotThisScans) {
  start();
  stopped_scan_generation_->store(4);
  const auto found = scan(1s, 5);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(stopped_scan_generation_->load(), 4u);
}

TEST_F(ScanTest, AScanDuringALiveLinkLeavesItsStateAlone) {
  start();
  ASSERT_TRUE(connect(fallback_code()).has_value());
  (void)published_kinds();
  const auto before = manager_->state();
  const auto found = scan(500ms);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(published_kinds(), std::vector<ConnectionKind>{});
  EXPECT_EQ(manager_->state(), before);
  EXPECT_TRUE(manager_->connected());

  // Nor does a scan that fails.
  sim_.faults().add("adapter.events", sim::Fault::failing({1, "events refused"}));
  EXPECT_EQ(scan(500ms).error(),
            QuorvelleError::with_text(QuorvelleError::Kind::Bluetooth, "events refused"));
  EXPECT_EQ(manager_->state(), before);
}

TEST_F(ScanTest, AStopScanMessagePublishesDisconnectedOnlyWithoutALiveLink) {
  start();
  auto loop =
      rt_.spawn([this]() -> awaitable<void> { co_await manager_->run(std::move(*queue_)); });
  auto stop_scan = [this] {
    return rt_.block_on([this]() -> awaitable<bool> {
      auto [tx, rx] = runtime::oneshot::channel<std::expected<void, QuorvelleError>>();
      // Named before the co_await: g++ 12 destroys temporaries made inside one twice.
      DeviceManagerCommand message = command::StopScan{std::move(tx)};
      auto sent = co_await queue_tx_->send(std::move(message));
      if (!sent) co_return false;
      auto reply = co_await rx.recv();
      co_return reply&&* reply;
    });
  };
  ASSERT_TRUE(scan(200ms).has_value());
  (void)published_kinds();
  ASSERT_TRUE(stop_scan());
  EXPECT_EQ(manager_->state().connection_state, ConnectionState{ConnectionKind::Disconnected});

  ASSERT_TRUE(connect(fallback_code()).has_value());
  (void)published_kinds();
  const auto before = manager_->state();
  ASSERT_TRUE(stop_scan());
  EXPECT_EQ(published_kinds(), std::vector<ConnectionKind>{});
  EXPECT_EQ(manager_->state(), before);
  EXPECT_TRUE(manager_->connected());
  loop.abort();
}

TEST_F(ScanTest, AScanThatCannotStartSaysWhyAndLeavesDisconnected) {
  struct Case {
    const char* name;
    std::function<void(sim::SimBle&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no adapter", [](sim::SimBle& sim) { sim.set_adapter_present(false); },
       "NO_BLE_ADAPTER_FOUND"},
      {"adapter list fails",
       [](sim::SimBle& sim) {
         sim.faults().add("adapters", sim::Fault::failing({1, "no list"}));
       },
       "no list"},
      {"scan refused",
       [](sim::SimBle& sim) {
         sim.faults().add("adapter.start_scan", sim::Fault::failing({1, "busy"}));
       },
       "busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    c.arrange(sim_);
    EXPECT_EQ(scan(1s).error(),
              QuorvelleError::with_text(QuorvelleError::Kind::Bluetooth, c.error));
    EXPECT_EQ(published_kinds().back(), ConnectionKind::Disconnected);
    EXPECT_FALSE(sim_.scanning());
    sim_.faults().clear();
    sim_.set_adapter_present(true);
  }
}

TEST_F(ScanTest, StopScanEndsEverythingEvenWithAHungAdapter) {
  start();
  ASSERT_TRUE(scan(200ms).has_value());
  ASSERT_TRUE(connect(fallback_code()).has_value());
  sim_.faults().add("adapter.stop_scan", sim::Fault::hanging());
  const auto took = rt_.block_on([this]() -> awaitable<runtime::Duration> {
    const auto began = runtime::now();
    co_await manager_->stop_scan();
    co_return runtime::now() - began;
  });
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 6s);
  EXPECT_TRUE(logged("[BLE] stop_scan timed out after 5s on auto-connect cleanup path"));
  EXPECT_FALSE(manager_->connected());
  EXPECT_FALSE(manager_->has_adapter());
  EXPECT_FALSE(manager_->device_monitor().running());
  // The link was closed, not just forgotten (the close finishes in the background).
  rt_.block_on(runtime::sleep(6s));
  EXPECT_FALSE(emulator_->link_open());
  const auto state = manager_->state();
  EXPECT_EQ(state.connection_state, ConnectionState{ConnectionKind::Disconnected});
  EXPECT_EQ(state.device_id, std::nullopt);
}

}  // namespace
}  // namespace tavio::quorvelle
