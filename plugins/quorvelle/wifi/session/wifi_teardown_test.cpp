// The teardown of the Wi-Fi road on the recorder emulator and the simulated Wi-Fi layer: its
// steps in order, and each step going on whatever became of the one before.

#include <gtest/gtest.h>

#include <functional>

#include "platform/wlan/sim/sim_wlan.h"
#include "plugins/quorvelle/wifi/session/wifi_downloader.h"
#include "plugins/quorvelle/wifi/session/wifi_road_fixture_for_test.h"

namespace tavio::quorvelle::wifi::test {
namespace {

using boost::asio::awaitable;
using platform::wlan::WlanFailure;
using platform::wlan::sim::SimCall;
using Lines = std::vector<std::string>;

// Every line the teardown and the steps under it log, in order.
const std::initializer_list<std::string_view> kSteps = {
    "tearing down WiFi",
    "failed to send WIFI_CLOSE",
    "TCP disconnected",
    "disconnect called but not connected",
    "disconnecting from device hotspot",
    "disconnecting WiFi",
    "removing WLAN profile",
    "WLAN profile removed",
    "wifi disconnect failed",
    "restoring original WiFi network",
    "failed to restore original WiFi",
    "WiFi teardown complete",
};

// Expected calls are compared whole with the recorded ones, so a changed time limit or network id
// fails a row just as a changed order does.
const SimCall kDown{.op = Op::down, .uuid = kHotspotUuid, .limit = 30s};
const SimCall kRemove{.op = Op::remove, .uuid = kHotspotUuid, .limit = 30s};
const SimCall kHomeUp{.op = Op::up, .uuid = kHomeUuid, .limit = 30s};
const WlanFailure kMissingTool{WlanFailure::Kind::cannot_start, "No such file or directory", ""};

// Works on its own copy, so the shared list stays intact for the other rows. Only lines equal to
// the full text go; a misspelt one removes nothing.
Lines without(Lines lines, std::string_view line) {
  std::erase(lines, line);
  return lines;
}

class WifiTeardownTest : public WifiRoadFixture {};

TEST_F(WifiTeardownTest, EveryStepRunsWhateverBecameOfTheOneBefore) {
  struct Case {
    const char* name;
    // Before the teardown, inside the test's coroutine.
    std::function<awaitable<void>(WifiDownloader&)> prepare;
    // Runs one after another on the same downloader; also the number of close commands the
    // emulator should have seen while the link is up.
    int teardowns;
    Lines lines;
    std::vector<SimCall> calls;
    // Expected for both the connected flag and the presence of the hotspot's name.
    bool still_connected;
  };
  const auto nothing = [](WifiDownloader&) -> awaitable<void> { co_return; };
  const Lines clean = {"tearing down WiFi",
                       "TCP disconnected",
                       "disconnecting from device hotspot",
                       "disconnecting WiFi",
                       "removing WLAN profile",
                       "WLAN profile removed",
                       "restoring original WiFi network",
                       "WiFi teardown complete"};
  const Case cases[] = {
      {"clean", nothing, 1, clean, {kDown, kRemove, kHomeUp}, false},
      {"twice in a row",
       nothing,
       2,
       [&] {
         Lines lines = clean;
         // The second run finds no TCP stream, so it logs no "TCP disconnected", and the skipped
         // hotspot step makes no down or remove call. The restore still runs, hence the second
         // home-up call.
         lines.insert(lines.end(),
                      {"tearing down WiFi", "disconnect called but not connected, skipping",
                       "restoring original WiFi network", "WiFi teardown complete"});
         return lines;
       }(),
       {kDown, kRemove, kHomeUp, kHomeUp},
       false},
      {"the Bluetooth LE link is gone",
       [this](WifiDownloader&) -> awaitable<void> {
         emulator_->end_link(platform::ble::sim::LinkEnd::disconnected);
         co_await runtime::sleep(1s);
       },
       1,
       [&] {
         Lines lines = clean;
         // Sending the close command is the first step, so its failure shows right after the
         // opening line and the rest of the list is unchanged.
         lines.insert(lines.begin() + 1, "failed to send WIFI_CLOSE, continuing teardown");
         return lines;
       }(),
       {kDown, kRemove, kHomeUp},
       false},
      {"no data connection",
       [](WifiDownloader& d) -> awaitable<void> { co_await d.tcp_client()->disconnect(); },
       1,
       without(clean, "TCP disconnected"),
       {kDown, kRemove, kHomeUp},
       false},
      {"the Wi-Fi tool is missing",
       [this](WifiDownloader&) -> awaitable<void> {
         // With the down call failing, no profile removal follows and the connection still counts
         // as connected. The restore is attempted all the same, and its own failure is only
         // logged.
         sim_wlan_->fail_next(Op::down, kMissingTool);
         sim_wlan_->fail_next(Op::up, kMissingTool);
         co_return;
       },
       1,
       {"tearing down WiFi", "TCP disconnected", "disconnecting from device hotspot",
        "disconnecting WiFi", "wifi disconnect failed, continuing to restore original",
        "restoring original WiFi network",
        "failed to restore original WiFi (OS may auto-reconnect)", "WiFi teardown complete"},
       {kDown, kHomeUp},
       true},
      {"no network before the join",
       [](WifiDownloader& d) -> awaitable<void> {
         // The lock is held until this coroutine ends, which is before the teardown starts. With
         // neither name nor id left, the restore makes no up call.
         auto state = co_await d.connection().state()->lock();
         state->original_ssid.reset();
         state->original_uuid.reset();
       },
       1,
       without(clean, "restoring original WiFi network"),
       {kDown, kRemove},
       false},
  };
  int number = 0;
  for (const auto& c : cases) {
    // A fresh layer for each row keeps calls and armed failures of one row out of the next.
    sim_wlan_ = std::make_shared<SimWlan>();
    RecorderDescription description;
    // Rows get ids ending in 01, 02 and so on up to 06; the fixed zero leaves room for nine rows.
    description.id = "C0:FF:EE:00:05:0" + std::to_string(++number);
    start(description);
    rt_.block_on([&]() -> awaitable<void> {
      auto link = co_await open_transport();
      CO_ASSERT(link, c.name);
      auto downloader = co_await joined_downloader(link);
      CO_ASSERT(downloader, c.name);
      // A preparing coroutine reaches its captures through the lambda stored in the row, which
      // outlives this wait.
      co_await c.prepare(*downloader);
      // Joining and preparing log too: the row without a data connection has already logged "TCP
      // disconnected" here, which must not count as the teardown's.
      logs_.clear();
      for (int i = 0; i < c.teardowns; ++i) co_await teardown_wifi_copy2(*downloader);
      co_await runtime::sleep(100ms);  // the last write reaches the emulator

      Lines lines;
      for (const auto& line : lines_with(kSteps)) lines.push_back(line);
      EXPECT_EQ(lines, c.lines) << c.name;
      EXPECT_EQ(sim_wlan_->calls(), c.calls) << c.name;
      const auto state = co_await downloader->connection().snapshot();
      EXPECT_EQ(state.connected, c.still_connected) << c.name;
      EXPECT_EQ(state.hotspot_ssid.has_value(), c.still_connected) << c.name;
      // No data connection is left to read from.
      MemoryReadSink sink;
      // The teardown dropped the stream, so the read fails at once, before it starts the sink.
      auto read = co_await downloader->tcp_client()->read_until_end_marker(0, sink, std::nullopt);
      EXPECT_FALSE(read.has_value()) << c.name;
    });
    // Wrapped in a string view so that the text is compared, not the pointers.
    const bool link_gone = std::string_view(c.name) == "the Bluetooth LE link is gone";
    // A dead link delivers no close command; otherwise each teardown sends one, so two runs in a
    // row give two.
    EXPECT_EQ(count_commands("APP&WIFIC"), link_gone ? 0u : static_cast<std::size_t>(c.teardowns))
        << c.name;
  }
}

}  // namespace
}  // namespace tavio::quorvelle::wifi::test
