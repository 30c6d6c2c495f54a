// The hotspot set-up against the recorder emulator and the simulated Wi-Fi layer: its replies,
// the readiness poll, the failures and what each leaves behind (the rollback), and a set-up its
// caller drops.

#include "plugins/quorvelle/wifi/session/wifi_setup.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <thread>

#include "base/unique_fd.h"
#include "platform/wlan/sim/sim_wlan.h"
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/wifi/session/wifi_road_fixture_for_test.h"
#include "testing/eventually.h"

namespace tavio::quorvelle::wifi::test {
namespace {

using boost::asio::awaitable;
using platform::wlan::sim::SimCall;
namespace ble_sim = platform::ble::sim;

// The computer's Wi-Fi after a rollback: the hotspot brought down and deleted, home back up.
const std::vector<SimCall> kLeftAndRestored = {
    {.op = Op::down, .uuid = kHotspotUuid, .limit = 30s},
    {.op = Op::remove, .uuid = kHotspotUuid, .limit = 30s},
    {.op = Op::up, .uuid = kHomeUuid, .limit = 30s},
};

std::vector<SimCall> calls_from(const std::vector<SimCall>& calls, std::size_t first) {
  return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(first, calls.size())), calls.end()};
}

class WifiSetupTest : public WifiRoadFixture {
 protected:
  explicit WifiSetupTest(bool virtual_time = true) : WifiRoadFixture(virtual_time) {}

  struct Outcome {
    Result<WifiSetupOutcome> result = std::unexpected(QuorvelleError::internal("not run"));
    runtime::Duration took{};
  };

  // One set-up; `beside` runs as a task of its own meanwhile (aborted when the set-up is done).
  Outcome set_up(std::function<awaitable<void>()> beside = nullptr, WifiSetupTiming timing = {}) {
    if (!emulator_) start();
    Outcome out;
    rt_.block_on([&]() -> awaitable<void> {
      auto link = co_await open_transport();
      CO_ASSERT(link, "");
      auto manager = SyncManager::create(link);
      CO_ASSERT(manager, "");
      std::optional<runtime::JoinHandle<void>> helper;
      if (beside) helper = rt_.spawn(beside());
      const auto begun = runtime::now();
      out.result = co_await run_wifi_setup(*manager, wifi_platform(), timing);
      out.took = runtime::now() - begun;
      if (helper) helper->abort();
      co_await runtime::sleep(100ms);  // a rollback's last write reaches the emulator
    });
    return out;
  }

  awaitable<void> until_wlan_call(Op op) {
    for (int i = 0; i < 10000; ++i) {
      for (const auto& call : sim_wlan_->calls())
        if (call.op == op) co_return;
      co_await runtime::sleep(10ms);
    }
  }
};

TEST_F(WifiSetupTest, JoinsTheHotspotAndConnectsTheDataEndpoint) {
  const auto out = set_up();
  ASSERT_TRUE(out.result.has_value()) << out.result.error().display();
  EXPECT_EQ(out.result->ssid, "Quorvelle-0001");
  EXPECT_EQ(rt_.block_on(out.result->connection.snapshot()),
            (WifiConnectionState{"Home", "Quorvelle-0001", true, kHomeUuid, kHotspotUuid}));
  EXPECT_EQ(emulator_->commands(),
            (std::vector<std::string>{"APP&WIFIO", "APP&WIFI", "APP&WIFIS"}));
  const auto calls = sim_wlan_->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].passphrase, "wifi-pass-0001");
  // The probe's connection and the data client's.
  EXPECT_TRUE(testing::eventually([&] { return emulator_->wifi_clients_accepted() == 2; }));
  EXPECT_EQ(logs_.first_mention("wifi-pass-0001"), std::nullopt);
  EXPECT_TRUE(logs_.contains("WiFi setup complete"));
}

TEST_F(WifiSetupTest, AFailureAfterTheRadioIsOnIsRolledBack) {
  struct Case {
    const char* name;
    std::function<void(RecorderEmulator&, SimWlan&)> script;
    std::string error;
    std::optional<runtime::Duration> took;
    // Calls of the Wi-Fi layer after the join's three (none when it never started).
    std::optional<std::vector<SimCall>> after_join;
    bool close_sent = true;
  };
  const Case cases[] = {
      {"silent recorder",
       [](RecorderEmulator& e, SimWlan&) { e.on_command(CommandRule::when("APP&WIFIO").silent()); },
       "wifi setup failed at step 'wifi_on': wifi transfer timed out (wait_for_WIFIO)", 30s,
       std::nullopt},
      {"an echo of the command ends the wait, the credentials never come",
       [](RecorderEmulator& e, SimWlan&) {
         e.on_command(CommandRule::when("APP&WIFI").silent());
         e.on_command(CommandRule::when("APP&WIFIO").reply({"APP&WIFIO"}));
         e.on_command(CommandRule::when("APP&WIFIC").reply({"MCU&WIFIC"}));
       },
       "wifi setup failed at step 'wifi_info': wifi transfer timed out (wait_for_WIFI&)", 30s,
       std::nullopt},
      {"stream end",
       [](RecorderEmulator& e, SimWlan&) {
         e.on_command(
             CommandRule::when("APP&WIFIO").silent().then_end(ble_sim::LinkEnd::disconnected));
       },
       "wifi setup failed at step 'wifi_on': sync error: BLE stream ended", 0s, std::nullopt,
       false},
      {"no credentials reply",
       [](RecorderEmulator& e, SimWlan&) {
         e.on_command(CommandRule::when("APP&WIFI").reply({"MCU&WIFI&no-pass-field"}));
         e.on_command(CommandRule::when("APP&WIFIO").reply({"MCU&WIFIO"}));
         e.on_command(CommandRule::when("APP&WIFIC").reply({"MCU&WIFIC"}));
       },
       "wifi setup failed at step 'wifi_info': unexpected response: MCU&WIFI&no-pass-field", 0s,
       std::nullopt},
      {"the join fails",
       [](RecorderEmulator&, SimWlan& w) {
         w.fail_next(Op::up, {platform::wlan::WlanFailure::Kind::exit_status, "exit code: 4",
                              "Secrets were required."});
       },
       "wifi setup failed at step 'join_hotspot': wifi connection failed: connect exit "
       "exit code: 4: Secrets were required.",
       std::nullopt,
       // The join deletes its profile in the background; the rollback brings home back.
       std::vector<SimCall>{{.op = Op::remove, .uuid = kHotspotUuid, .limit = 30s},
                            {.op = Op::up, .uuid = kHomeUuid, .limit = 30s}}},
  };
  int number = 0;
  for (const auto& c : cases) {
    logs_.clear();
    sim_wlan_ = std::make_shared<SimWlan>();
    sim_wlan_->set_active(WlanConnection{kHomeUuid, "Home"});
    RecorderDescription description;
    description.id = "C0:FF:EE:00:01:0" + std::to_string(++number);
    start(description);
    c.script(*emulator_, *sim_wlan_);
    const auto out = set_up();
    ASSERT_FALSE(out.result.has_value()) << c.name;
    EXPECT_EQ(out.result.error().display(), c.error) << c.name;
    EXPECT_EQ(out.result.error().error_code(), "QUORVELLE_WIFI_SETUP_FAILED") << c.name;
    if (c.took) {
      EXPECT_EQ(out.took, *c.took) << c.name;
    }
    if (c.after_join) {
      auto calls = sim_wlan_->calls();
      std::ranges::sort(calls.begin() + 3, calls.end(),
                        [](const SimCall& a, const SimCall& b) { return a.op > b.op; });
      EXPECT_EQ(calls_from(calls, 3), *c.after_join) << c.name;
    } else {
      EXPECT_TRUE(sim_wlan_->calls().empty()) << c.name;
    }
    EXPECT_TRUE(sim_wlan_->profiles().empty()) << c.name;
    // Over a link that is gone the close cannot go out; the rollback says so and goes on.
    EXPECT_EQ(emulator_->commands().back(), c.close_sent ? "APP&WIFIC" : "APP&WIFIO") << c.name;
    EXPECT_EQ(logs_.contains("failed to send WIFI_CLOSE during setup rollback"), !c.close_sent)
        << c.name;
  }
}

TEST_F(WifiSetupTest, TheRecorderClosingItsHotspotDuringTheJoinFailsIt) {
  const auto out = set_up([this]() -> awaitable<void> {
    co_await until_wlan_call(Op::up);
    emulator_->send_text("MCU&WIFIC");
  });
  ASSERT_FALSE(out.result.has_value());
  EXPECT_EQ(out.result.error().display(),
            "wifi setup failed at step 'join_hotspot': device shut down WiFi hotspot before "
            "connection could be established (MCU&WIFIC)");
  EXPECT_EQ(calls_from(sim_wlan_->calls(), 3), kLeftAndRestored);
  EXPECT_EQ(emulator_->commands().back(), "APP&WIFIC");
  EXPECT_TRUE(logs_.contains("device shut down WiFi hotspot during join (MCU&WIFIC)"));
}

TEST_F(WifiSetupTest, TheReadinessPollAsksAgainUntilTheHotspotBroadcasts) {
  struct Case {
    const char* name;
    std::vector<std::string> first_answer;
    std::function<awaitable<void>(RecorderEmulator&)> beside;
    std::size_t requests;
    // The poll's time and the join's settling half second.
    std::optional<runtime::Duration> took;
  };
  const auto none = [](RecorderEmulator&) -> awaitable<void> { co_return; };
  const Case cases[] = {
      {"broadcasting", {"MCU&WIFIS&2"}, none, 1, 500ms},
      {"status 1 counts as broadcasting", {"MCU&WIFIS&1"}, none, 1, 500ms},
      {"status 0", {"MCU&WIFIS&0"}, none, 2, 500ms},
      {"status 3", {"MCU&WIFIS&3"}, none, 2, 500ms},
      {"no number", {"MCU&WIFIS&on"}, none, 2, 500ms},
      {"another reply", {"MCU&BAT&80"}, none, 2, 500ms},
      {"silence: asked about once a second", {}, none, 10, 10s + 500ms},
      {"audio asks nothing",
       {},
       [](RecorderEmulator& e) -> awaitable<void> {
         for (int i = 0; i < 9; ++i) {
           co_await runtime::sleep(100ms);
           e.send_audio(Bytes(20, 1));
         }
       },
       // Each read waits its second afresh, so the request comes a second after the last one.
       2,
       std::nullopt},
  };
  int number = 0;
  for (const auto& c : cases) {
    logs_.clear();
    RecorderDescription description;
    description.id = "C0:FF:EE:00:02:0" + std::to_string(++number);
    start(description);
    emulator_->on_command(CommandRule::when("APP&WIFIS").reply(c.first_answer).only(1));
    if (c.requests == 10) emulator_->on_command(CommandRule::when("APP&WIFIS").silent());
    const auto out = set_up([&]() { return c.beside(*emulator_); });
    ASSERT_TRUE(out.result.has_value()) << c.name << ": " << out.result.error().display();
    EXPECT_EQ(count_commands("APP&WIFIS"), c.requests) << c.name;
    if (c.took) {
      EXPECT_EQ(out.took, *c.took) << c.name;
    }
    EXPECT_EQ(logs_.contains("hotspot readiness poll timed out, proceeding to join anyway"),
              c.requests == 10)
        << c.name;
  }
}

TEST_F(WifiSetupTest, ASetUpItsCallerDropsIsRolledBackInTheBackground) {
  struct Case {
    const char* name;
    Op dropped_after;  // the Wi-Fi layer's call after which the caller gives up
    std::vector<SimCall> after;
  };
  const Case cases[] = {
      {"while polling the hotspot", Op::active, {}},
      // The hotspot is up and the join waits for it to settle.
      {"during the join",
       Op::up,
       {{.op = Op::remove, .uuid = kHotspotUuid, .limit = 30s},
        {.op = Op::up, .uuid = kHomeUuid, .limit = 30s}}},
  };
  int number = 0;
  for (const auto& c : cases) {
    logs_.clear();
    sim_wlan_ = std::make_shared<SimWlan>();
    sim_wlan_->set_active(WlanConnection{kHomeUuid, "Home"});
    RecorderDescription description;
    description.id = "C0:FF:EE:00:03:0" + std::to_string(++number);
    start(description);
    const bool before_join = c.dropped_after == Op::active;
    if (before_join) emulator_->on_command(CommandRule::when("APP&WIFIS").silent());
    rt_.block_on([&]() -> awaitable<void> {
      auto link = co_await open_transport();
      CO_ASSERT(link, c.name);
      auto manager = SyncManager::create(link);
      CO_ASSERT(manager, c.name);
      auto running = rt_.spawn(run_wifi_setup(*manager, wifi_platform()));
      if (before_join) {
        for (int i = 0; i < 1000 && count_commands("APP&WIFIS") == 0; ++i)
          co_await runtime::sleep(10ms);
      } else {
        co_await until_wlan_call(Op::up);
      }
      running.abort();
      auto joined = co_await running.join();
      EXPECT_FALSE(joined.has_value()) << c.name;
      co_await runtime::sleep(1s);
    });
    auto calls = sim_wlan_->calls();
    const std::size_t join_calls = before_join ? 0 : 3;
    std::ranges::sort(calls.begin() + static_cast<std::ptrdiff_t>(join_calls), calls.end(),
                      [](const SimCall& a, const SimCall& b) { return a.op > b.op; });
    EXPECT_EQ(calls_from(calls, join_calls), c.after) << c.name;
    EXPECT_TRUE(sim_wlan_->profiles().empty()) << c.name;
    EXPECT_EQ(emulator_->commands().back(), "APP&WIFIC") << c.name;
    EXPECT_TRUE(logs_.contains("WiFi setup abandoned, rolling back in the background")) << c.name;
  }
}

// The data endpoint: a listener whose one-place queue is taken by the join's probe, so the data
// client's connection is never answered; or closed once the probe got through, so it is refused.
class WifiSetupEndpointTest : public WifiSetupTest {
 protected:
  WifiSetupEndpointTest() : WifiSetupTest(false) {}

  void listen_once() {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_.get(), 0), 0);
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    settings_.device_tcp_address = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }

  UniqueFd listener_;
};

TEST_F(WifiSetupEndpointTest, ADataEndpointThatDoesNotAnswerRollsTheJoinBack) {
  struct Case {
    const char* name;
    bool close_after_probe;
    std::string reason;
  };
  const Case cases[] = {
      {"not answered within the limit", false, "wifi transfer timed out (tcp_connect)"},
      {"refused", true, "wifi tcp error: connect failed: Connection refused"},
  };
  int number = 0;
  for (const auto& c : cases) {
    logs_.clear();
    sim_wlan_ = std::make_shared<SimWlan>();
    sim_wlan_->set_active(WlanConnection{kHomeUuid, "Home"});
    RecorderDescription description;
    description.id = "C0:FF:EE:00:04:0" + std::to_string(++number);
    start(description);
    listen_once();
    std::thread closer;
    if (c.close_after_probe) {
      closer = std::thread([this] {
        pollfd p{listener_.get(), POLLIN, 0};
        ::poll(&p, 1, 10'000);
        // The probe's connect has completed by now; the data client's is still unanswered.
        std::this_thread::sleep_for(200ms);
        listener_.reset();
      });
    }
    WifiSetupTiming timing;
    timing.probe.settle = 10ms;
    timing.tcp.connect = c.close_after_probe ? 5s : 1s;
    const auto out = set_up(nullptr, timing);
    if (closer.joinable()) closer.join();
    ASSERT_FALSE(out.result.has_value()) << c.name;
    EXPECT_EQ(out.result.error().display(), "wifi setup failed at step 'tcp_connect': " + c.reason)
        << c.name;
    EXPECT_EQ(calls_from(sim_wlan_->calls(), 3), kLeftAndRestored) << c.name;
    EXPECT_TRUE(sim_wlan_->profiles().empty()) << c.name;
    EXPECT_EQ(emulator_->commands().back(), "APP&WIFIC") << c.name;
    EXPECT_TRUE(logs_.contains("TCP connect failed, rolling back hotspot join")) << c.name;
  }
}

// The caller gives up once the hotspot is joined, while the data client's connection is still
// unanswered: the join is undone in the background.
TEST_F(WifiSetupEndpointTest, ASetUpDroppedAfterTheJoinLeavesTheHotspot) {
  start();
  listen_once();
  WifiSetupTiming timing;
  timing.probe.settle = 10ms;
  timing.tcp.connect = 10s;
  rt_.block_on([&]() -> awaitable<void> {
    auto link = co_await open_transport();
    CO_ASSERT(link, "");
    auto manager = SyncManager::create(link);
    CO_ASSERT(manager, "");
    auto running = rt_.spawn(run_wifi_setup(*manager, wifi_platform(), timing));
    // The data client's attempt (the join's probe does not log this) has started and waits for
    // its answer.
    for (int i = 0; i < 500 && !logs_.contains("TCP connecting to device"); ++i)
      co_await runtime::sleep(10ms);
    CO_ASSERT(logs_.contains("WiFi hotspot connected and verified"), "not joined");
    running.abort();
    auto joined = co_await running.join();
    EXPECT_FALSE(joined.has_value());
  });
  EXPECT_TRUE(testing::eventually([&] { return sim_wlan_->calls().size() == 6; }));
  EXPECT_EQ(calls_from(sim_wlan_->calls(), 3), kLeftAndRestored);
  EXPECT_TRUE(sim_wlan_->profiles().empty());
  EXPECT_TRUE(testing::eventually([&] { return emulator_->commands().back() == "APP&WIFIC"; }));
  EXPECT_FALSE(logs_.contains("WiFi setup complete"));
}

}  // namespace
}  // namespace tavio::quorvelle::wifi::test
