/*
 * Runs join, disconnect and restore against a simulated Wi-Fi layer and checks the result, the
 * calls that layer received, the shared state and the log. A loopback listener answers the probe,
 * so a join succeeds unless a test scripts a failure into the simulator, moves the endpoint or
 * raises the shutdown flag. On virtual time a command that hangs ends exactly at its limit, which
 * lets the limits be compared as plain numbers. The table tests make a fresh simulator for every
 * case, script it and only then build the link.
 */
#include "plugins/quorvelle/wifi/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "platform/wlan/sim/sim_wlan.h"
#include "plugins/quorvelle/wifi/scripted_server_for_test.h"
#include "runtime/runtime.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle::wifi {
namespace {

using namespace std::chrono_literals;
using platform::wlan::WlanFailure;
using platform::wlan::sim::Op;
using platform::wlan::sim::SimCall;
using platform::wlan::sim::SimWlan;
using test::ScriptedServer;

// Quotes, markup characters, a space and a two-byte UTF-8 letter: the SSID has to reach the
// simulator unchanged, while the profile's name has them replaced.
constexpr auto kSsid = "Rec&<\"'> \xC3\xA9";
constexpr auto kPassword = "pw&se'cr<et";
constexpr auto kHomeUuid = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr auto kHotspotUuid = "00000000-0000-4000-8000-000000000001";  // the sim's first profile

// cannot_start means the tool never ran, unlike exit_status, where it ran and reported a failure.
// Disconnect treats the two differently.
const WlanFailure kMissingTool{WlanFailure::Kind::cannot_start, "No such file or directory", ""};

// Drops the arguments, for tests where only the kind and order of the calls matter.
std::vector<Op> ops_of(const std::vector<SimCall>& calls) {
  std::vector<Op> ops;
  for (const auto& call : calls) ops.push_back(call.op);
  return ops;
}

// The simulated Wi-Fi layer on virtual time, with a loopback listener as the data endpoint.
class WifiConnectionTest : public ::testing::Test {
 protected:
  WifiConnectionTest() {
    settings_.device_tcp_address = server_.address();
    // Gives each join a network to record; tests of an unreadable or absent network override it.
    sim_->set_active(platform::wlan::WlanConnection{kHomeUuid, "Home"});
  }

  WifiConnection make_link() const { return WifiConnection(WifiPlatform{sim_, settings_}); }

  Result<void> join(const WifiConnection& link, HotspotShutdown shutdown = nullptr) {
    return rt_.block_on(join_hotspot(link, kSsid, kPassword, std::move(shutdown)));
  }

  WifiConnectionState state_of(const WifiConnection& link) { return rt_.block_on(link.snapshot()); }

  // Puts a link into a given state without a join, so that the simulator's call list holds only
  // what the step under test runs.
  void set_state(const WifiConnection& link, WifiConnectionState state) {
    *link.state()->lock_blocking() = state;
  }

  bool logged(std::string_view message) const { return logs_.contains(message); }

  testing::LogCapture logs_;
  runtime::Runtime rt_{runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}};
  ScriptedServer server_{{}, true};
  std::shared_ptr<SimWlan> sim_ = std::make_shared<SimWlan>();
  WifiLinkSettings settings_ = WifiLinkSettings::builtin();
};

TEST_F(WifiConnectionTest, JoinsDisconnectsAndRestoresByTheRecordedProfiles) {
  const auto link = make_link();
  const auto started = rt_.now();
  const auto joined = join(link);
  ASSERT_TRUE(joined.has_value()) << joined.error().display();
  // All of it is the settle pause between the bring-up and the probe; the simulator's calls take
  // no virtual time.
  EXPECT_EQ(rt_.now() - started, 500ms);
  // In field order: original name, hotspot name, connected, original uuid, hotspot uuid.
  EXPECT_EQ(state_of(link), (WifiConnectionState{"Home", kSsid, true, kHomeUuid, kHotspotUuid}));
  EXPECT_TRUE(logged("WiFi hotspot connected and verified"));

  auto calls = sim_->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (SimCall{.op = Op::active, .limit = 30s}));
  // The profile's name is the program's, with every character a tool could misread replaced.
  EXPECT_EQ(
      calls[1],
      (SimCall{.op = Op::add, .name = "tavio-hotspot-Rec_______", .ssid = kSsid, .limit = 30s}));
  // The only call that carries the pass phrase. Its limit is 20 s, where the other commands have
  // 30 s.
  EXPECT_EQ(calls[2],
            (SimCall{.op = Op::up, .uuid = kHotspotUuid, .passphrase = kPassword, .limit = 20s}));

  ASSERT_TRUE(rt_.block_on(link.disconnect()).has_value());
  EXPECT_EQ(state_of(link),
            (WifiConnectionState{"Home", std::nullopt, false, kHomeUuid, std::nullopt}));
  rt_.block_on(link.restore_original());
  // The second restore shows that the recorded network is not used up: it makes the same call
  // again, which brings the list to 3 + 2 + 2 = 7.
  rt_.block_on(link.restore_original());
  calls = sim_->calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[3], (SimCall{.op = Op::down, .uuid = kHotspotUuid, .limit = 30s}));
  EXPECT_EQ(calls[4], (SimCall{.op = Op::remove, .uuid = kHotspotUuid, .limit = 30s}));
  EXPECT_EQ(calls[5], (SimCall{.op = Op::up, .uuid = kHomeUuid, .limit = 30s}));
  EXPECT_EQ(calls[6], calls[5]);
  EXPECT_TRUE(sim_->profiles().empty());
  EXPECT_EQ(state_of(link).original_uuid, kHomeUuid);
  // A fragment is searched for, so a log line holding only part of the pass phrase would be found
  // as well.
  EXPECT_EQ(logs_.first_mention("se'cr<et"), std::nullopt);
}

TEST_F(WifiConnectionTest, ANetworkThatCannotBeReadIsRecordedAsNone) {
  struct Case {
    const char* name;
    std::function<void(SimWlan&)> script;
  };
  const Case cases[] = {
      {"not on a network", [](SimWlan& sim) { sim.set_active(std::nullopt); }},
      {"tool missing", [](SimWlan& sim) { sim.fail_next(Op::active, kMissingTool); }},
      {"read stopped at its limit", [](SimWlan& sim) { sim.hang_next(Op::active); }},
  };
  for (const auto& c : cases) {
    sim_ = std::make_shared<SimWlan>();
    sim_->set_active(platform::wlan::WlanConnection{kHomeUuid, "Home"});
    // The script runs after Home is set, so the first case can take it away again.
    c.script(*sim_);
    const auto link = make_link();
    // Seeds the state with an earlier network, so that the empty fields below prove the join
    // overwrote them and did not merely leave them unset.
    set_state(link,
              WifiConnectionState{"Earlier", std::nullopt, false, "earlier-uuid", std::nullopt});
    ASSERT_TRUE(join(link).has_value()) << c.name;
    const auto state = state_of(link);
    EXPECT_EQ(state.original_ssid, std::nullopt) << c.name;
    EXPECT_EQ(state.original_uuid, std::nullopt) << c.name;
    EXPECT_TRUE(state.connected) << c.name;
    // With nothing recorded a restore runs nothing.
    const auto before = sim_->calls().size();
    rt_.block_on(link.restore_original());
    EXPECT_EQ(sim_->calls().size(), before) << c.name;
  }
  // The log is not cleared between the cases, so this one check covers all three.
  EXPECT_FALSE(logged("restoring original WiFi network"));
}

TEST_F(WifiConnectionTest, AFailedProfileStepRemovesWhatWasAddedInTheBackground) {
  // `took` is the virtual time until the join returns, and `removed` says whether the failure came
  // after the profile was added, when there is something to delete.
  struct Case {
    const char* name;
    std::function<void(SimWlan&)> script;
    runtime::Duration command_timeout;
    std::string display;
    runtime::Duration took;
    bool removed;
  };
  const Case cases[] = {
      {"add exits 1",
       [](SimWlan& s) {
         // The doubled word in the expected text is intended: the message brings its own "exit"
         // and the failure's detail starts with "exit code".
         s.fail_next(Op::add, {WlanFailure::Kind::exit_status, "exit code: 1", "Error: invalid"});
       },
       30s, "wifi connection failed: add profile exit exit code: 1: Error: invalid", 0s, false},
      {"add cannot start", [](SimWlan& s) { s.fail_next(Op::add, kMissingTool); }, 30s,
       "wifi connection failed: add profile failed: No such file or directory", 0s, false},
      {"add stopped at its limit", [](SimWlan& s) { s.hang_next(Op::add); }, 30s,
       "wifi connection failed: add profile failed: timed out", 30s, false},
      {"up exits 4, killed output",
       [](SimWlan& s) {
         s.fail_next(Op::up, {WlanFailure::Kind::exit_status, "exit code: 4", "Error: no secrets"});
       },
       30s, "wifi connection failed: connect exit exit code: 4: Error: no secrets", 0s, true},
      {"up ended by a signal",
       [](SimWlan& s) {
         // With no output from the tool the message ends in a colon and a space, and the expected
         // text keeps both.
         s.fail_next(Op::up, {WlanFailure::Kind::exit_status, "ended by signal 9", ""});
       },
       30s, "wifi connection failed: connect exit ended by signal 9: ", 0s, true},
      {"up cannot start", [](SimWlan& s) { s.fail_next(Op::up, kMissingTool); }, 30s,
       "wifi connection failed: connect failed: No such file or directory", 0s, true},
      {"up past the join limit", [](SimWlan& s) { s.hang_next(Op::up); }, 30s,
       "wifi transfer timed out (wifi_join)", 20s, true},
      {"up past a shorter command limit", [](SimWlan& s) { s.hang_next(Op::up); }, 5s,
       "wifi connection failed: connect failed: timed out", 5s, true},
  };
  for (const auto& c : cases) {
    sim_ = std::make_shared<SimWlan>();
    sim_->set_active(platform::wlan::WlanConnection{kHomeUuid, "Home"});
    // The bring-up gets the shorter of this limit and its own 20 s. With 30 s it stops at 20 s and
    // reports the join's timeout; with 5 s it stops at 5 s and reports a plain command timeout.
    settings_.command_timeout = c.command_timeout;
    c.script(*sim_);
    const auto link = make_link();
    const auto started = rt_.now();
    const auto joined = join(link);
    ASSERT_FALSE(joined.has_value()) << c.name;
    EXPECT_EQ(joined.error().display(), c.display) << c.name;
    EXPECT_EQ(rt_.now() - started, c.took) << c.name;
    // The original network is recorded although the join failed, because it is written before the
    // profile step; the hotspot fields were never set.
    EXPECT_EQ(state_of(link),
              (WifiConnectionState{"Home", std::nullopt, false, kHomeUuid, std::nullopt}))
        << c.name;
    if (c.removed) {
      // The deletion is spawned and may finish after the join has returned, so the test polls for
      // it before it looks at the last call.
      EXPECT_TRUE(testing::eventually([&] { return sim_->profiles().empty(); })) << c.name;
      EXPECT_EQ(sim_->calls().back(),
                (SimCall{.op = Op::remove, .uuid = kHotspotUuid, .limit = c.command_timeout}))
          << c.name;
    } else {
      EXPECT_EQ(std::ranges::count(ops_of(sim_->calls()), Op::remove), 0) << c.name;
    }
    // The failed profile step asks only for a deletion; bringing the connection down belongs to
    // the path after a failed probe.
    EXPECT_EQ(std::ranges::count(ops_of(sim_->calls()), Op::down), 0) << c.name;
  }
}

TEST_F(WifiConnectionTest, AFailedProbeBringsTheHotspotDownAndReturnsTheProbesFailure) {
  // It has an address but does not listen, so each probe attempt is refused.
  ScriptedServer refusing({}, true, /*listen_now=*/false);
  settings_.device_tcp_address = refusing.address();
  const std::string probe_failure =
      "wifi connection failed: connectivity probe failed after 15 attempts: Connection refused";
  {
    const auto link = make_link();
    const auto joined = join(link);
    ASSERT_FALSE(joined.has_value());
    EXPECT_EQ(joined.error().display(), probe_failure);
    // Down and remove are already in the list when the join returns: unlike after a failed profile
    // step, this clean-up is awaited.
    EXPECT_EQ(ops_of(sim_->calls()),
              (std::vector<Op>{Op::active, Op::add, Op::up, Op::down, Op::remove}));
    EXPECT_EQ(sim_->calls()[3].uuid, kHotspotUuid);
    EXPECT_TRUE(sim_->profiles().empty());
    EXPECT_FALSE(state_of(link).connected);
    EXPECT_TRUE(logged("connectivity verification failed, cleaning up"));
  }
  // A clean-up that cannot run is a warning; the probe's failure stands.
  sim_ = std::make_shared<SimWlan>();
  sim_->fail_next(Op::down, kMissingTool);
  const auto link = make_link();
  const auto joined = join(link);
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().display(), probe_failure);
  // Kept in a local, because the iterator found below points into it.
  const auto records = logs_.records();
  const auto warning = std::ranges::find(
      records, std::string("cleanup after failed join: disconnect_platform failed"),
      &log::Record::message);
  ASSERT_NE(warning, records.end());
  // Field 0 is the SSID and field 1 the clean-up's own error, which the caller does not get.
  EXPECT_EQ(warning->fields.at(1).value,
            "wifi connection failed: disconnect: No such file or directory");
}

TEST_F(WifiConnectionTest, AHotspotShutDownBeforeTheProbeEndsTheJoin) {
  const auto link = make_link();
  // The flag is already raised when the join starts, yet the profile steps still run: it is looked
  // at during verification, before a connection to the endpoint is made, hence 0 accepted.
  const auto joined = join(link, std::make_shared<std::atomic<bool>>(true));
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().text(),
            "device shut down WiFi hotspot during connectivity verification (MCU&WIFIC)");
  EXPECT_FALSE(logged("WiFi connectivity verified"));
  EXPECT_EQ(server_.accepted(), 0);
  EXPECT_EQ(ops_of(sim_->calls()),
            (std::vector<Op>{Op::active, Op::add, Op::up, Op::down, Op::remove}));
}

TEST_F(WifiConnectionTest, DisconnectClearsTheStateOnlyWhenTheBringDownRan) {
  // The two possible outcomes. The original network is the same in both, since disconnect does not
  // touch it.
  const WifiConnectionState joined{"Home", kSsid, true, kHomeUuid, kHotspotUuid};
  const WifiConnectionState cleared{"Home", std::nullopt, false, kHomeUuid, std::nullopt};
  struct Case {
    const char* name;
    WifiConnectionState before;
    std::function<void(SimWlan&)> script;
    std::optional<std::string> error;
    WifiConnectionState after;
    std::vector<Op> ops;
    // Empty means that the log is not checked for the case.
    std::string log;
  };
  // A bring-down that could not start or was stopped at its limit keeps the state and skips the
  // deletion. One that ran and exited non-zero counts as done, and no failure of the deletion
  // changes the result.
  const Case cases[] = {
      {"never joined",
       WifiConnectionState{"Home", std::nullopt, false, kHomeUuid, std::nullopt},
       [](SimWlan&) {},
       std::nullopt,
       cleared,
       {},
       "disconnect called but not connected, skipping"},
      {"no hotspot profile recorded",
       WifiConnectionState{"Home", std::nullopt, true, kHomeUuid, std::nullopt},
       [](SimWlan&) {},
       std::nullopt,
       cleared,
       {},
       "disconnecting WiFi"},
      {"bring-down cannot start",
       joined,
       [](SimWlan& s) { s.fail_next(Op::down, kMissingTool); },
       "wifi connection failed: disconnect: No such file or directory",
       joined,
       {Op::down},
       ""},
      {"bring-down stopped at its limit",
       joined,
       [](SimWlan& s) { s.hang_next(Op::down); },
       "wifi connection failed: disconnect: timed out",
       joined,
       {Op::down},
       ""},
      {"bring-down exits non-zero",
       joined,
       [](SimWlan& s) {
         s.fail_next(Op::down, {WlanFailure::Kind::exit_status, "exit code: 10", ""});
       },
       std::nullopt,
       cleared,
       {Op::down, Op::remove},
       "disconnect returned non-zero, continuing anyway"},
      {"profile already gone",
       joined,
       [](SimWlan& s) {
         s.fail_next(Op::remove, {WlanFailure::Kind::exit_status, "exit code: 10", ""});
       },
       std::nullopt,
       cleared,
       {Op::down, Op::remove},
       "WLAN profile delete returned non-zero (may not exist)"},
      {"delete cannot start",
       joined,
       [](SimWlan& s) { s.fail_next(Op::remove, kMissingTool); },
       std::nullopt,
       cleared,
       {Op::down, Op::remove},
       "failed to delete WLAN profile"},
      {"delete stopped at its limit",
       joined,
       [](SimWlan& s) { s.hang_next(Op::remove); },
       std::nullopt,
       cleared,
       {Op::down, Op::remove},
       "failed to delete WLAN profile"},
  };
  for (const auto& c : cases) {
    sim_ = std::make_shared<SimWlan>();
    c.script(*sim_);
    // The last two cases expect the same message, so without this the second could pass on the
    // first one's line.
    logs_.clear();
    const auto link = make_link();
    set_state(link, c.before);
    const auto done = rt_.block_on(link.disconnect());
    if (c.error) {
      ASSERT_FALSE(done.has_value()) << c.name;
      EXPECT_EQ(done.error().display(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(done.has_value()) << c.name;
    }
    EXPECT_EQ(state_of(link), c.after) << c.name;
    EXPECT_EQ(ops_of(sim_->calls()), c.ops) << c.name;
    if (!c.log.empty()) {
      EXPECT_TRUE(logged(c.log)) << c.name;
    }
  }
}

TEST_F(WifiConnectionTest, ARestoreThatFailsIsAWarningAndKeepsTheRecordedNetwork) {
  struct Case {
    const char* name;
    std::function<void(SimWlan&)> script;
    std::string error;
  };
  const Case cases[] = {
      {"exits non-zero",
       [](SimWlan& s) {
         // Neither this exit code nor the output shows up in the expected error, unlike for a
         // failed bring-up during a join.
         s.fail_next(Op::up, {WlanFailure::Kind::exit_status, "exit code: 4", "Error: x"});
       },
       "wifi connection failed: reconnect to known network failed"},
      {"cannot start", [](SimWlan& s) { s.fail_next(Op::up, kMissingTool); },
       "wifi connection failed: reconnect failed: No such file or directory"},
      {"stopped at its limit", [](SimWlan& s) { s.hang_next(Op::up); },
       "wifi connection failed: reconnect failed: timed out"},
  };
  for (const auto& c : cases) {
    sim_ = std::make_shared<SimWlan>();
    c.script(*sim_);
    logs_.clear();
    const auto link = make_link();
    const WifiConnectionState recorded{"Home", std::nullopt, false, kHomeUuid, std::nullopt};
    set_state(link, recorded);
    // restore_original returns no result, so the warning checked below is the only sign of the
    // failure.
    rt_.block_on(link.restore_original());
    EXPECT_EQ(state_of(link), recorded) << c.name;
    const auto records = logs_.records();
    const auto warning = std::ranges::find(
        records, std::string("failed to restore original WiFi (OS may auto-reconnect)"),
        &log::Record::message);
    // Stops the test before the iterator is dereferenced if no warning was logged.
    ASSERT_NE(warning, records.end()) << c.name;
    EXPECT_EQ(warning->level, log::Level::warn);
    EXPECT_EQ(warning->fields.at(0).value, "Home");
    EXPECT_EQ(warning->fields.at(1).value, c.error) << c.name;
  }
}

}  // namespace
}  // namespace tavio::quorvelle::wifi
