// The connect path on the recorder emulator: what a connect leaves behind, the binding code's
// checks and storage, the cooldowns and bounds, the not-found streak, the post-connect commands
// and the disconnect.
#include <gtest/gtest.h>

#include <deque>

#include "plugins/quorvelle/actor/actor_link_fixture_for_test.h"
#include "plugins/quorvelle/sync/manager.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "testing/scoped_time_zone.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using platform::ble::PlatformError;
using platform::ble::sim::Fault;
using Kind = QuorvelleError::Kind;

const ConnectIntent kFirstPair{ConnectIntent::FirstPair{std::string(kRecorderId)}};
const ConnectIntent kStartup{ConnectIntent::StartupAutoConnect{}};

class ConnectTest : public ActorLinkFixture {};

TEST_F(ConnectTest, AConnectBindsRemembersInitialisesAndWatchesTheRecorder) {
  start();
  const std::string code = fallback_code();
  auto reply = connect(code);
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_EQ(reply->device_id, kRecorderId);
  EXPECT_EQ(reply->device_name, "Quorvelle-0001");

  const DeviceState state = manager_->state();
  EXPECT_EQ(state.connection_state, ConnectionState{ConnectionKind::Connected});
  EXPECT_EQ(state.device_id, kRecorderId);
  EXPECT_EQ(state.device_name, "Quorvelle-0001");
  EXPECT_EQ(state.serial_number, "Quorvelle-0001");
  EXPECT_EQ(state.error_message, std::nullopt);
  EXPECT_TRUE(manager_->connected());
  EXPECT_TRUE(manager_->device_monitor().running());
  EXPECT_TRUE(emulator_->bound());

  EXPECT_EQ(stored(kBindingCodeAccount), code);
  EXPECT_EQ(stored(kLastPeripheralUuidAccount), kRecorderId);
  EXPECT_EQ(stored(kLastDeviceNameAccount), "Quorvelle-0001");

  EXPECT_TRUE(logged("[Quorvelle] binding accepted, connection ready"));
  EXPECT_TRUE(logged("[Quorvelle] bind_and_init: binding_code=<16 bytes>"));
  EXPECT_TRUE(logged("[Quorvelle] device monitor started"));
  // Only the scan path caches an adapter.
  EXPECT_TRUE(logged("[Quorvelle] adapter_events: no adapter, skipping"));
  EXPECT_EQ(logs_.first_mention(code), std::nullopt);

  // The notify task already forwards the answers to the post-connect questions.
  rt_.block_on(runtime::sleep(50ms));
  std::vector<std::string> texts;
  while (auto message = queue_->try_recv()) {
    if (auto* text = std::get_if<command::TransportNotification>(&message->value)) {
      texts.push_back(text->text);
    }
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "MCU&FW&2.1.0"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "MCU&BAT&87"), texts.end());
}

TEST_F(ConnectTest, BindingCodesAreCheckedBeforeAnythingHappens) {
  start();
  ASSERT_TRUE(store_->write(kKeychainService, kBindingCodeAccount, "stored-code-0001").has_value());
  struct Case {
    std::string code;
    std::optional<std::string> refusal;  // none: the check passes
  };
  const std::vector<Case> cases = {
      {"123456789012345", "binding_code_length"},
      // Sixteen characters, seventeen bytes: the length counts bytes.
      {"123456789012345\xC3\xA9", "binding_code_length"},
      {"12345678901234\xC3\xA9", "binding_code_format"},
      // Spliced unescaped into "APP&SK&": a field separator or a control byte would change what
      // the recorder reads.
      {"12345678&0123456", "binding_code_format"},
      {"1234567\x01"
       "89012345",
       "binding_code_format"},
      {"1234567\x7F"
       "89012345",
       "binding_code_format"},
      {"  " + fallback_code() + " \t", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    logs_.clear();
    (void)watcher_->take_latest();
    auto result = connect(c.code);
    if (c.refusal) {
      EXPECT_EQ(result.error().display(), "invalid argument: " + *c.refusal);
      EXPECT_FALSE(watcher_->changed_now());
      EXPECT_TRUE(logs_.messages().empty());
    } else {
      // The check passes; the code goes to the recorder as typed, blanks and all, and this
      // recorder compares it exactly.
      EXPECT_EQ(result.error().display(), "binding code mismatch");
    }
    EXPECT_EQ(stored(kBindingCodeAccount), "stored-code-0001");
  }
}

TEST_F(ConnectTest, OnlyACodeTheRecorderAcceptsIsStored) {
  start();
  ASSERT_TRUE(store_->write(kKeychainService, kBindingCodeAccount, "stored-code-0001").has_value());

  // Refused: the stored code (the recording key) stays; the link is closed, no cooldown is
  // marked, the adapter is reset, and the pairing's failure is shown.
  auto refused = connect("WRONG-code-12345");
  EXPECT_EQ(refused.error(), QuorvelleError::plain(Kind::BindingCodeMismatch));
  EXPECT_EQ(stored(kBindingCodeAccount), "stored-code-0001");
  EXPECT_FALSE(manager_->connected());
  EXPECT_EQ(manager_->state().error_message, "binding code mismatch");
  EXPECT_EQ(manager_->state().connection_state, ConnectionState{ConnectionKind::Disconnected});
  EXPECT_FALSE(logged("post-failure cooldown after connect error"));
  EXPECT_TRUE(logged("[Quorvelle] BLE adapter reset (stale WinRT state cleared)"));
  EXPECT_TRUE(
      logged("[Quorvelle] connect failed (intent=FirstPair { device_id: \"C0:FF:EE:00:00:01\" }): "
             "binding code mismatch"));
  rt_.block_on(runtime::sleep(6s));
  EXPECT_FALSE(emulator_->link_open());
  EXPECT_EQ(logs_.first_mention("WRONG-code"), std::nullopt);

  // Accepted, but the store refuses it: the link is closed and the store's error is the
  // attempt's, saying that the keyring is locked and what to do.
  store_->fail_for_test(platform::credentials::sim::MemoryCredentialStore::Operation::write,
                        std::string(kBindingCodeAccount),
                        {platform::credentials::CredentialErrorKind::access_denied, "locked"});
  auto unstored = connect(fallback_code());
  EXPECT_EQ(unstored.error(), QuorvelleError::internal(std::string(kKeychainLocked)));
  EXPECT_FALSE(manager_->connected());
  EXPECT_EQ(manager_->state().error_message,
            "internal error: the credential store is locked: unlock the keyring, then retry");
  rt_.block_on(runtime::sleep(6s));
  EXPECT_FALSE(emulator_->link_open());

  store_->clear_failures_for_test();
  ASSERT_TRUE(connect(fallback_code()).has_value());
  EXPECT_EQ(stored(kBindingCodeAccount), fallback_code());
}

TEST_F(ConnectTest, LinkFailuresMarkACooldownThatTheNextConnectWaitsOut) {
  start();
  const PlatformError unreachable{platform::ble::codes::kDeviceUnreachable, "unreachable"};
  const auto connect_timed = [this](runtime::Duration& took) {
    const auto began = rt_.now();
    auto result = connect(fallback_code());
    took = rt_.now() - began;
    return result;
  };
  runtime::Duration took{};

  sim_.faults().add("device_from_address", Fault::failing(unreachable));
  auto first = connect_timed(took);
  ASSERT_EQ(first.error().kind(), Kind::Connection);
  EXPECT_TRUE(
      logged("[Quorvelle] marked Windows post-failure cooldown after connect error (30000ms)"));
  EXPECT_EQ(took, 0s);

  // The second waits the 30 s out, which also covers the 5 s after the failure.
  sim_.faults().add("device_from_address", Fault::failing(unreachable));
  auto second = connect_timed(took);
  ASSERT_EQ(second.error().kind(), Kind::Connection);
  EXPECT_TRUE(logged("[Quorvelle] post-failure cooldown: waiting 30000ms before reconnect"));
  EXPECT_FALSE(logged("post-disconnect cooldown"));
  EXPECT_EQ(took, 30s);
  EXPECT_EQ(mentions("marked Windows post-failure cooldown"), 2u);

  // 40 s later the mark has expired: cleared without a wait.
  rt_.block_on(runtime::sleep(40s));
  auto third = connect_timed(took);
  ASSERT_TRUE(third.has_value()) << third.error().display();
  EXPECT_EQ(mentions("post-failure cooldown: waiting"), 1u);
  EXPECT_FALSE(logged("post-disconnect cooldown"));

  // A disconnect 1.2 s before a connect makes it wait the rest of 5 s.
  disconnect();
  rt_.block_on(runtime::sleep(1200ms));
  auto fourth = connect_timed(took);
  ASSERT_TRUE(fourth.has_value()) << fourth.error().display();
  EXPECT_TRUE(
      logged("[Quorvelle] post-disconnect cooldown: waiting 3800ms (last disconnect 1200ms ago)"));
  EXPECT_GE(took, 3800ms);
}

TEST_F(ConnectTest, TheLinkAndTheBindingAreBounded) {
  start();
  // Every step of the link's opening takes 14 s: none hits its own 15 s limit, together they
  // pass the 60 s bound.
  for (const char* op : {"device_from_address", "open_session", "gatt_services(Cached)",
                         "characteristics_for_uuid(Cached)", "write_cccd"}) {
    sim_.faults().forever(op, Fault::delayed(14s));
  }
  auto began = rt_.now();
  auto slow_link = connect(fallback_code());
  EXPECT_EQ(slow_link.error(), QuorvelleError::connection("CONNECT_TIMEOUT"));
  EXPECT_EQ(rt_.now() - began, 60s);
  EXPECT_TRUE(logged("[Quorvelle] connect timeout after 60s: device_id=C0:FF:EE:00:00:01"));
  sim_.faults().clear();

  // A binding request that takes 4 s to write and is never answered leaves the 5 s answer
  // window running past 8 s.
  rt_.block_on(runtime::sleep(31s));
  sim_.faults().add("write_value", Fault::delayed(4s));
  emulator_->on_command(testing::recorder::CommandRule::when("APP&SK&").silent().only(1));
  began = rt_.now();
  auto slow_binding = connect(fallback_code());
  ASSERT_FALSE(slow_binding.has_value());
  EXPECT_EQ(slow_binding.error().display(), "connection error: BINDING_CODE_TIMEOUT");
  EXPECT_EQ(rt_.now() - began, 8s);
  EXPECT_TRUE(logged("[Quorvelle] binding ACK timed out after 8s; disconnecting transport"));
  EXPECT_FALSE(manager_->connected());
  rt_.block_on(runtime::sleep(6s));
  EXPECT_FALSE(emulator_->link_open());
}

// Opens links on the emulator, or fails with the next scripted error.
class ScriptedFactory final : public TransportFactory {
 public:
  explicit ScriptedFactory(platform::ble::BlePlatform platform) : platform_(std::move(platform)) {}
  ble::AsyncResult<ble::BleTransport> connect(std::string device_id) override {
    if (!failures.empty()) {
      auto error = failures.front();
      failures.pop_front();
      co_return std::unexpected(error);
    }
    auto opened = co_await ble::WinrtTransport::connect(*platform_.gatt, std::move(device_id));
    if (!opened) co_return std::unexpected(opened.error());
    co_return ble::BleTransport::winrt(opened->transport);
  }
  std::deque<QuorvelleError> failures;

 private:
  platform::ble::BlePlatform platform_;
};

TEST_F(ConnectTest, RepeatedNotFoundFailuresAreShownAsALikelySuppressedRecorder) {
  auto factory = std::make_shared<ScriptedFactory>(sim_.platform());
  start({}, factory);
  const auto not_found = QuorvelleError::device_not_found("no advertisement");
  const std::string suppressed =
      "connection error: DEVICE_UNREACHABLE_LIKELY_SUPPRESSED: 3 consecutive scan failures; "
      "original=device not found: no advertisement";
  struct Step {
    ConnectIntent intent;
    bool fails;
    std::optional<std::string> shown;  // the published error; none: nothing published
    std::uint32_t streak;
  };
  const std::vector<Step> steps = {
      {kFirstPair, true, "device not found: no advertisement", 1},
      {kStartup, true, std::nullopt, 2},
      {kFirstPair, true, suppressed, 3},
      {kStartup, true, std::nullopt, 4},
      {kFirstPair, false, std::nullopt, 0},
      {kFirstPair, true, "device not found: no advertisement", 1},
  };
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(index++);
    if (step.fails) factory->failures.push_back(not_found);
    (void)watcher_->take_latest();
    auto result = attempt(fallback_code(), step.intent);
    EXPECT_EQ(manager_->consecutive_device_not_found(), step.streak);
    if (!step.fails) {
      EXPECT_TRUE(result.has_value());
      // Through a factory nothing goes to the credential store.
      EXPECT_EQ(stored(kBindingCodeAccount), std::nullopt);
      disconnect();
      continue;
    }
    // The caller always gets the attempt's own error.
    EXPECT_EQ(result.error(), not_found);
    const DeviceState state = manager_->state();
    if (step.shown) {
      EXPECT_EQ(state.error_message, step.shown);
      EXPECT_EQ(state.connection_state, ConnectionState{ConnectionKind::Disconnected});
    } else {
      EXPECT_EQ(state.connection_state, ConnectionState{ConnectionKind::Connecting});
    }
  }
  EXPECT_EQ(
      mentions("[Quorvelle] DEVICE_UNREACHABLE_LIKELY_SUPPRESSED: 3 consecutive scan-no-device "
               "failures"),
      1u);
  EXPECT_EQ(mentions("[Quorvelle] DEVICE_UNREACHABLE_LIKELY_SUPPRESSED: 4 consecutive"), 1u);
  // A missing device marks no cooldown.
  EXPECT_FALSE(logged("post-failure cooldown after connect error"));
}

TEST_F(ConnectTest, ADisconnectClosesTheLinkAndClearsTheDevice) {
  start();
  ASSERT_TRUE(connect(fallback_code()).has_value());
  auto sync = manager_->make_sync_manager();
  ASSERT_TRUE(sync.has_value());
  disconnect();
  const DeviceState state = manager_->state();
  EXPECT_EQ(state.connection_state, ConnectionState{ConnectionKind::Disconnected});
  EXPECT_EQ(state.device_id, std::nullopt);
  EXPECT_EQ(state.device_name, std::nullopt);
  EXPECT_EQ(state.serial_number, std::nullopt);
  EXPECT_FALSE(manager_->connected());
  EXPECT_FALSE(manager_->device_monitor().running());
  EXPECT_TRUE(logged("[Quorvelle] device monitor stopped"));
  EXPECT_EQ(manager_->make_sync_manager().error(), QuorvelleError::connection("NOT_CONNECTED"));
  rt_.block_on(runtime::sleep(6s));
  EXPECT_FALSE(emulator_->link_open());
  // The handle lent before keeps the old link: it does not follow a later connection.
  ASSERT_TRUE(connect(fallback_code()).has_value());
  auto stale = rt_.block_on((*sync)->transport().send_command("APP&BAT"));
  EXPECT_FALSE(stale.has_value());
}

TEST_F(ConnectTest, AConnectOverALiveLinkClosesTheOldLinkFirst) {
  start();
  ASSERT_TRUE(connect(fallback_code()).has_value());
  ASSERT_TRUE(connect(fallback_code()).has_value());
  EXPECT_TRUE(logged("[Quorvelle] connect: closing the previous link first"));
  // The old link's background close had its 5 s before the new link was opened.
  EXPECT_TRUE(logged("[Quorvelle] post-disconnect cooldown: waiting 5000ms"));
  rt_.block_on(runtime::sleep(10s));
  EXPECT_TRUE(emulator_->link_open());
  EXPECT_TRUE(manager_->connected());
  auto transport = manager_->connection()->transport;
  auto ping = rt_.block_on(transport.send_command("APP&BAT"));
  EXPECT_TRUE(ping.has_value());
}

TEST_F(ConnectTest, AHealthPingThatIsNotWrittenWithinFiveSecondsEndsTheLink) {
  start();
  ASSERT_TRUE(connect(fallback_code()).has_value());
  emulator_->on_command(testing::recorder::CommandRule::when("APP&BAT").hanging().only(1));
  // The actor's loop from here on, with the real monitor that the connect started.
  auto loop =
      rt_.spawn([this, queue = std::move(*queue_)]() mutable -> boost::asio::awaitable<void> {
        co_await manager_->run(std::move(queue));
      });
  while (count_of("APP&BAT") < 2) rt_.advance(100ms);
  rt_.advance(4900ms);
  EXPECT_TRUE(manager_->connected());
  rt_.advance(200ms);
  EXPECT_FALSE(manager_->connected());
  // The transport's own write limit is the same 5 s: either line may be the one that ends it.
  EXPECT_TRUE(logged("[Quorvelle] health check send timeout") ||
              logged("[Quorvelle] health check send failed: Connection("));
  EXPECT_TRUE(logged("[Quorvelle] transport ended: device_id=C0:FF:EE:00:00:01"));
  EXPECT_EQ(manager_->state().connection_state.kind, ConnectionKind::Reconnecting);
  // The monitor, told the link is lost, starts reconnecting at once.
  EXPECT_TRUE(logged("[DeviceMonitor] Transport lost, entering reconnect mode immediately"));
  loop.abort();
  (void)rt_.block_on(loop.join());
}

class PostConnectTest : public ActorLinkFixture {
 protected:
  // 08:30:04 UTC on 15 December 2026, 09:30:04 in the zone below; the clock is set 1.2 s in.
  PostConnectTest()
      : ActorLinkFixture({.worker_threads = 1,
                          .virtual_time = true,
                          .wall_start = std::chrono::sys_days{std::chrono::year{2026} /
                                                              std::chrono::December / 15} +
                                        8h + 30min + 4s}) {}

  // Runs a connect and notes when each command reached the recorder, in 10 ms steps.
  std::vector<std::pair<std::string, runtime::Duration>> timed_commands() {
    const auto began = rt_.now();
    auto task = rt_.spawn([this]() -> boost::asio::awaitable<void> {
      (void)co_await manager_->handle_connect(std::string(kRecorderId), fallback_code());
    });
    std::vector<std::pair<std::string, runtime::Duration>> seen;
    while (!task.is_finished()) {
      rt_.advance(10ms);
      const auto all = emulator_->commands();
      for (std::size_t i = seen.size(); i < all.size(); ++i) {
        seen.emplace_back(all[i], rt_.now() - began);
      }
    }
    return seen;
  }

  testing::ScopedTimeZone zone_{"CET-1"};
};

TEST_F(PostConnectTest, QuestionsGoOutAHundredMillisecondsApartThenTheClock) {
  start();
  const auto seen = timed_commands();
  const std::vector<std::string> expected = {
      "APP&FW",    "APP&FNAME",           "APP&STE", "APP&BAT", "APP&GET&USB",
      "APP&SPACE", "APP&T&20261215093005"};
  ASSERT_EQ(seen.size(), expected.size() + 1);
  EXPECT_TRUE(seen[0].first.starts_with("APP&SK&"));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(seen[i + 1].first, expected[i]);
    if (i == 0) continue;
    // 100 ms after each question; 200 ms between the last question and the clock.
    EXPECT_EQ(seen[i + 1].second - seen[i].second, i + 1 == expected.size() ? 200ms : 100ms);
  }
  EXPECT_TRUE(logged("[Quorvelle] time sync sent: 20261215093005"));
  EXPECT_TRUE(logged("[Quorvelle] post-connect init commands sent (async)"));
}

TEST_F(PostConnectTest, AFirmwareUpdateKeepsTheClockAndAFailedQuestionStopsNothing) {
  start();
  auto updating = manager_->state();
  updating.ota_in_progress = true;
  manager_->publish(updating);
  emulator_->on_command(testing::recorder::CommandRule::when("APP&FW").failing(
      {platform::ble::codes::kDeviceUnreachable, "unreachable"}));
  const auto seen = timed_commands();
  std::vector<std::string> commands;
  for (std::size_t i = 1; i < seen.size(); ++i) commands.push_back(seen[i].first);
  EXPECT_EQ(commands, (std::vector<std::string>{"APP&FW", "APP&FNAME", "APP&STE", "APP&BAT",
                                                "APP&GET&USB", "APP&SPACE"}));
  EXPECT_EQ(mentions("[Quorvelle] post-connect APP&FW failed: connection error: WINRT_ERROR"), 1u);
  EXPECT_EQ(mentions("post-connect APP&"), 1u);
  EXPECT_FALSE(logged("time sync sent"));
  EXPECT_TRUE(logged("[Quorvelle] post-connect init commands sent (async)"));
}

TEST_F(PostConnectTest, WithoutALinkNothingIsSentOrLogged) {
  start();
  logs_.clear();
  rt_.block_on(manager_->send_post_connect_init());
  EXPECT_TRUE(emulator_->commands().empty());
  EXPECT_TRUE(logs_.messages().empty());
}

}  // namespace
}  // namespace tavio::quorvelle
