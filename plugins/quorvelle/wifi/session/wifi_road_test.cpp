// The whole Wi-Fi road on the recorder emulator, its data socket on loopback and NetworkManager's
// tool as a stand-in: set-up, the first download, a normal download, and the teardown that puts
// the computer back on its own network.

#include <gtest/gtest.h>

#include "platform/wlan/linux/nmcli_wlan.h"
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/wifi/session/wifi_downloader.h"
#include "plugins/quorvelle/wifi/session/wifi_road_fixture_for_test.h"
#include "plugins/quorvelle/wifi/session/wifi_setup.h"
#include "testing/fake_nmcli.h"

namespace tavio::quorvelle::wifi::test {
namespace {

using boost::asio::awaitable;
using Strings = std::vector<std::string>;

constexpr auto kNmHotspot = "bbbbbbbb-0000-4000-8000-000000000002";

// nmcli on a computer that is on its home network.
std::string on_home_network() {
  return std::string("case \"$*\" in\n") + "  *--active*) echo '" + kHomeUuid +
         ":802-11-wireless:wlan0';;\n" + "  *802-11-wireless.ssid*) echo 'Home';;\n" +
         "  *'connection add'*) echo \"Connection 'x' (" + kNmHotspot +
         ") successfully added.\";;\n" + "esac";
}

class WifiRoadTest : public WifiRoadFixture {
 protected:
  WifiRoadTest() : WifiRoadFixture(false) {}
};

TEST_F(WifiRoadTest, SetsUpDownloadsAndTearsDownBackToTheHomeNetwork) {
  const Bytes first = pattern(5000, 3);
  const Bytes second = pattern(200'000, 9);
  RecorderDescription description;
  description.files.push_back({"20240105", "REC0001.mp3", first});
  description.files.push_back({"20240106", "REC0002.mp3", second});
  start(description);
  testing::FakeNmcli nmcli(on_home_network());
  const auto wlan = std::make_shared<platform::wlan::NmcliWlan>(platform::wlan::NmcliOptions{
      .search_path = nmcli.bin_dir().string(), .secrets_parent = nmcli.secrets_dir()});

  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await open_transport();
    CO_ASSERT(link, "");
    auto manager = SyncManager::create(link);
    CO_ASSERT(manager, "");
    // The Bluetooth LE transfer the switch to Wi-Fi takes over.
    auto requested = co_await link->send_command("APP&U&20240105&REC0001.mp3");
    CO_ASSERT(requested, "");
    co_await runtime::sleep(300ms);

    WifiSetupTiming timing;
    timing.probe.settle = 10ms;
    // Named: a braced aggregate inside a co_await expression is destroyed twice by g++ 12.
    WifiPlatform platform{wlan, settings_};
    auto outcome = co_await run_wifi_setup(*manager, std::move(platform), timing);
    CO_ASSERT(outcome, outcome.error().display());
    WifiDownloader downloader(link, std::move(*outcome));
    // The set-up moved that transfer here: its request is the recorder's current one.
    EXPECT_TRUE(downloader.switched_request()->arm());

    MemoryReadSink first_sink;
    auto got_first = co_await downloader.download_file("20240105", "REC0001.mp3", first.size(),
                                                        first_sink, std::nullopt);
    CO_ASSERT(got_first, got_first.error().display());
    EXPECT_EQ(first_sink.bytes(), first);
    MemoryReadSink second_sink;
    auto got_second = co_await downloader.download_file("20240106", "REC0002.mp3", 0, second_sink,
                                                         std::nullopt);
    CO_ASSERT(got_second, got_second.error().display());
    EXPECT_EQ(second_sink.bytes(), second);
    EXPECT_EQ(got_second->expected_size, second.size());

    co_await downloader.teardown_wifi();
    co_await runtime::sleep(100ms);
  });

  EXPECT_EQ(emulator_->commands(),
            (Strings{"APP&U&20240105&REC0001.mp3", "APP&WIFIO", "APP&WIFI", "APP&WIFIS",
                     "APP&U&WIFI", "APP&U&20240106&REC0002.mp3", "APP&U&WIFI", "APP&WIFIC"}));
  const auto runs = nmcli.runs();
  ASSERT_EQ(runs.size(), 7u);
  EXPECT_EQ(runs[4].args, (Strings{"--terse", "connection", "down", "uuid", kNmHotspot}));
  EXPECT_EQ(runs[5].args, (Strings{"--terse", "connection", "delete", "uuid", kNmHotspot}));
  EXPECT_EQ(runs[6].args, (Strings{"--terse", "connection", "up", "uuid", kHomeUuid}));
  EXPECT_TRUE(nmcli.secrets_gone());
  EXPECT_EQ(logs_.first_mention("wifi-pass-0001"), std::nullopt);
}

}  // namespace
}  // namespace tavio::quorvelle::wifi::test
