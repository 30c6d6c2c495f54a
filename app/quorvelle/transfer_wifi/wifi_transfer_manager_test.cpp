#include "app/quorvelle/transfer_wifi/wifi_transfer_manager.h"

#include <gtest/gtest.h>

#include "plugins/quorvelle/wifi/session/wifi_road_fixture_for_test.h"

namespace tavio::app {
namespace {

using platform::wlan::sim::Op;
using tavio::quorvelle::wifi::WifiDownloader;
namespace road = tavio::quorvelle::wifi::test;

class WifiTransferManagerTest : public road::WifiRoadFixture {
 protected:
  // A downloader over the emulator's link and data socket, as a set-up leaves it.
  std::optional<WifiDownloader> make_downloader() {
    return rt_.block_on([this]() -> boost::asio::awaitable<std::optional<WifiDownloader>> {
      auto transport = co_await open_transport();
      if (!transport) co_return std::nullopt;
      auto downloader = co_await joined_downloader(transport);
      if (!downloader) co_return std::nullopt;
      co_return std::move(*downloader);
    });
  }

  bool slot_filled(const WifiTransferManager& manager) {
    return rt_.block_on([&]() -> boost::asio::awaitable<bool> {
      auto slot = co_await manager.downloader()->lock();
      co_return slot->has_value();
    });
  }

  WifiTransferManager manager_;
};

TEST_F(WifiTransferManagerTest, StartsUnlinkedAndATeardownOfNothingStillMovesOn) {
  start();
  EXPECT_FALSE(slot_filled(manager_));
  EXPECT_FALSE(manager_.active()->load());
  EXPECT_EQ(manager_.generation()->load(), 0u);
  EXPECT_FALSE(manager_.holds_downloader_now());

  manager_.active()->store(true);  // as if a link had been marked and then lent out
  WifiLinkTeardown teardown({}, manager_);
  EXPECT_TRUE(rt_.block_on(teardown.is_active()));
  rt_.block_on(teardown.teardown());
  EXPECT_EQ(manager_.generation()->load(), 1u);
  EXPECT_FALSE(rt_.block_on(teardown.is_active()));
  EXPECT_TRUE(lines_with({"tearing down WiFi"}).empty());
}

TEST_F(WifiTransferManagerTest, AnInstalledLinkIsHeldUntilTheTeardownEndsIt) {
  start();
  auto downloader = make_downloader();
  ASSERT_TRUE(downloader.has_value());
  const auto ticket = manager_.begin_setup();
  EXPECT_EQ(ticket, 1u);
  EXPECT_FALSE(rt_.block_on(manager_.install(ticket, std::move(*downloader))).has_value());
  EXPECT_TRUE(manager_.active()->load());
  EXPECT_TRUE(manager_.holds_downloader_now());

  // Someone holding the slot's lock: the transport choice sees no link at that instant.
  {
    auto held = manager_.downloader()->try_lock();
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(manager_.holds_downloader_now());
  }

  // Copies share the members.
  WifiLinkTeardown teardown({}, manager_);
  rt_.block_on(teardown.teardown());
  EXPECT_FALSE(slot_filled(manager_));
  EXPECT_FALSE(manager_.active()->load());
  EXPECT_EQ(manager_.generation()->load(), 2u);
  EXPECT_EQ(count_commands("APP&WIFIC"), 1u);
  EXPECT_EQ(lines_with({"tearing down WiFi", "WiFi teardown complete"}),
            (std::vector<std::string>{"tearing down WiFi", "WiFi teardown complete"}));
  // The hotspot's profile went and the previous network came back.
  bool removed = false;
  bool restored = false;
  for (const auto& call : sim_wlan_->calls()) {
    removed = removed || (call.op == Op::remove && call.uuid == road::kHotspotUuid);
    restored = restored || (call.op == Op::up && call.uuid == road::kHomeUuid);
  }
  EXPECT_TRUE(removed);
  EXPECT_TRUE(restored);

  // A second teardown finds nothing to do.
  rt_.block_on(teardown.teardown());
  EXPECT_EQ(count_commands("APP&WIFIC"), 1u);
  EXPECT_EQ(manager_.generation()->load(), 3u);
}

TEST_F(WifiTransferManagerTest, ASetUpOvertakenByATeardownOrALaterSetUpInstallsNothing) {
  start();
  auto first = make_downloader();
  ASSERT_TRUE(first.has_value());
  const auto stale = manager_.begin_setup();
  rt_.block_on(teardown_wifi(manager_));
  auto handed_back = rt_.block_on(manager_.install(stale, std::move(*first)));
  EXPECT_TRUE(handed_back.has_value());  // the caller undoes its set-up with it
  EXPECT_FALSE(slot_filled(manager_));
  EXPECT_FALSE(manager_.active()->load());

  const auto earlier = manager_.begin_setup();
  const auto later = manager_.begin_setup();
  EXPECT_TRUE(rt_.block_on(manager_.install(earlier, std::move(*handed_back))).has_value());
  auto second = make_downloader();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(rt_.block_on(manager_.install(later, std::move(*second))).has_value());
  EXPECT_TRUE(slot_filled(manager_));
  EXPECT_TRUE(manager_.active()->load());
}

}  // namespace
}  // namespace tavio::app
