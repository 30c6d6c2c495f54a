// The whole device manager (handle, supervisor and actor) on virtual time over the recorder
// emulator: a download that holds the actor far longer than three heartbeats keeps it, and
// what is asked meanwhile waits its turn.
#include <gtest/gtest.h>

#include "plugins/quorvelle/actor/actor_link_fixture_for_test.h"
#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "testing/temp_dir.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

testing::recorder::Bytes bytes_of(std::size_t n, std::uint8_t seed) {
  testing::recorder::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// A request's answer and the time it came, on the run time's clock.
template <typename T>
struct Answered {
  std::expected<T, QuorvelleError> value;
  runtime::TimePoint at;
};

template <typename T>
awaitable<Answered<T>> stamped(awaitable<std::expected<T, QuorvelleError>> request) {
  auto value = co_await std::move(request);
  co_return Answered<T>{std::move(value), runtime::now()};
}

class BusyActorTest : public ActorLinkFixture {
 protected:
  // The recorder holds one recording, sent at `frame_interval` per 180-byte frame.
  void start_with(testing::recorder::Bytes recording, std::chrono::microseconds frame_interval) {
    testing::recorder::RecorderDescription description;
    description.files = {{"20240105", "REC0001.mp3", std::move(recording)}};
    description.frame_bytes = 180;
    description.frame_interval_us = static_cast<std::uint32_t>(frame_interval.count());
    emulator_ = testing::recorder::RecorderEmulator::create(rt_, std::move(description));
    sim_.add_peripheral(emulator_);
    // No stream processor reads this queue: its requests answer closed at once.
    auto [processor, processor_queue] = StreamProcessorHandle::channel(8);
    handle_.emplace(DeviceManagerHandle::spawn(
        rt_, processor,
        DeviceLinks{sim_.platform(), std::make_shared<DeviceKeychain>(store_),
                    cache_root_.path() / "offline-cache"}));
    auto connected =
        rt_.block_on(handle_->request_connect(std::string(kRecorderId), fallback_code()));
    ASSERT_TRUE(connected.has_value()) << connected.error().display();
    rt_.block_on(runtime::sleep(1s));  // the post-connect questions are answered
  }

  std::size_t verify_mentions(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& m : logs_.messages_for("ble_verify")) n += m.find(needle) != std::string::npos;
    return n;
  }

  std::optional<DeviceManagerHandle> handle_;
};

TEST_F(BusyActorTest, ADownloadThatHoldsTheActorForMinutesKeepsItAndOthersWaitTheirTurn) {
  // 400,000 bytes at 180 bytes every 50 ms: close to two minutes of transfer, and the link's
  // audio notifications fill the actor's queue meanwhile.
  const auto recording = bytes_of(400'000, 3);
  start_with(recording, 50ms);
  auto [progress_tx, progress_rx] = runtime::mpsc::channel<SyncProgressDto>(1024);
  const runtime::TimePoint begun = rt_.clock().now();
  auto download = rt_.spawn(stamped(handle_->request_untimed<SyncFilesReply>(
      [progress = progress_tx](Reply<SyncFilesReply> reply) -> DeviceManagerCommand {
        return command::SyncFiles{
            {{std::nullopt, "REC0001.mp3", "20240105"}}, progress, std::move(reply)};
      })));
  rt_.block_on(runtime::sleep(30s));
  auto battery = rt_.spawn(stamped(
      handle_->request_untimed<std::uint8_t>([](Reply<std::uint8_t> reply) -> DeviceManagerCommand {
        return command::GetBatteryInfo{std::move(reply)};
      })));
  const auto downloaded = rt_.block_on(download.join());
  const auto asked = rt_.block_on(battery.join());
  ASSERT_TRUE(downloaded.has_value());
  ASSERT_TRUE(downloaded->value.has_value()) << downloaded->value.error().display();
  EXPECT_GT(downloaded->at - begun, 100s) << "the transfer held the actor past three heartbeats";
  EXPECT_EQ(testing::read_file(cache_root_.path() / "offline-cache" / "20240105_REC0001.mp3"),
            std::string(recording.begin(), recording.end()));

  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->value, 87);
  EXPECT_GE(asked->at, downloaded->at) << "the question waited behind the download";

  EXPECT_EQ(verify_mentions("actor_wedged"), 0u);
  EXPECT_EQ(verify_mentions("miss"), 0u);
  const DeviceState state = handle_->snapshot();
  EXPECT_EQ(state.connection_state, ConnectionState{ConnectionKind::Connected});
  EXPECT_NE(state.error_message, std::optional<std::string>("QUORVELLE_SERVICE_RESTARTED"));
}

// start_scan's timed request, as the command sends it.
awaitable<Answered<std::vector<DiscoveredDevice>>> scan(const DeviceManagerHandle& handle,
                                                        std::uint64_t generation,
                                                        std::chrono::seconds duration) {
  auto make = [generation, duration](Reply<std::vector<DiscoveredDevice>> reply) {
    return DeviceManagerCommand(command::StartScan{std::nullopt, generation, std::move(reply),
                                                   std::chrono::nanoseconds(duration)});
  };
  co_return co_await stamped(handle.request<std::vector<DiscoveredDevice>>("scan_start", make));
}

TEST_F(BusyActorTest, ARequestWaitingBehindALiveActorGetsItsLimitFromItsOwnTurn) {
  start_with(bytes_of(1'000, 1), 1ms);
  const runtime::TimePoint begun = rt_.clock().now();
  // Two scans of 60 s and a battery question, back to back: the second scan's message waits
  // 60 s for its turn, then takes its own 60 s.
  auto first = rt_.spawn(scan(*handle_, 1, 60s));
  auto second = rt_.spawn(scan(*handle_, 2, 60s));
  auto battery = rt_.spawn(stamped(
      handle_->request_untimed<std::uint8_t>([](Reply<std::uint8_t> reply) -> DeviceManagerCommand {
        return command::GetBatteryInfo{std::move(reply)};
      })));
  const auto one = rt_.block_on(first.join());
  const auto two = rt_.block_on(second.join());
  const auto asked = rt_.block_on(battery.join());
  ASSERT_TRUE(one && two && asked);
  EXPECT_TRUE(one->value.has_value()) << one->value.error().display();
  EXPECT_TRUE(two->value.has_value()) << two->value.error().display();
  EXPECT_GE(two->at - begun, 120s);
  EXPECT_EQ(asked->value, 87);
  EXPECT_GE(asked->at, two->at);
  EXPECT_EQ(verify_mentions("[ipc_timeout]"), 0u);
  // The recorder answered each ping as soon as the busy actor sent it: the link is kept.
  EXPECT_FALSE(logs_.contains("[DeviceMonitor] Device disconnected"));
  EXPECT_EQ(handle_->snapshot().connection_state, ConnectionState{ConnectionKind::Connected});

  // A single scan that outlasts the limit still gets the unresponsive answer at 90 s.
  const runtime::TimePoint again = rt_.clock().now();
  auto long_scan = rt_.spawn(scan(*handle_, 3, 120s));
  const auto late = rt_.block_on(long_scan.join());
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->value.error(), QuorvelleError::internal("DEVICE_MANAGER_ACTOR_UNRESPONSIVE"));
  // 90 s from its turn (the link's own health check may hold the actor a moment first), well
  // before the scan itself ends.
  EXPECT_GE(late->at - again, 90s);
  EXPECT_LT(late->at - again, 95s);
  EXPECT_EQ(verify_mentions("[ipc_timeout] actor unresponsive for op=scan_start after 90s"), 1u);
}

}  // namespace
}  // namespace tavio::quorvelle
