// The transport interface over both kinds of link: the central's link to the emulated recorder
// (writes bounded by 5 s, subscriptions, presets, detached disconnect) and what the link over the
// GATT platform answers outside its own operations.
#include "plugins/quorvelle/transport/ble/transport.h"

#include <chrono>

#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/transport/ble/link_teardown.h"
#include "plugins/quorvelle/transport/ble/sim_link_fixture_for_test.h"

namespace tavio::quorvelle::ble {
namespace {

using boost::asio::awaitable;
using sim::Fault;
using testing::recorder::CommandRule;
using namespace std::chrono_literals;

// The expected errors below contain only the message, since the Central kind drops the code.
const platform::ble::PlatformError kBoom{0x80004005, "boom"};

// Adds a way to reach the emulated recorder through the central, next to the fixture's own
// connect(), which goes through the GATT platform.
class CentralTransportTest : public SimLinkFixture {
 protected:
  // The central's link: connected, services discovered, the write characteristic found.
  awaitable<std::optional<BleTransport>> central_link() {
    // Takes the first peripheral of the first adapter, which is the emulator that start() added.
    // Each failed step gives nothing, and the macro below turns that into a test failure.
    auto adapters = co_await platform_.central->adapters();
    if (!adapters || adapters->empty()) co_return std::nullopt;
    auto peripherals = co_await adapters->front()->peripherals();
    if (!peripherals || peripherals->empty()) co_return std::nullopt;
    auto peripheral = peripherals->front();
    const auto connected = co_await peripheral->connect();
    // Discovery has to come before the loop, because characteristics() lists only what is already
    // known.
    const auto discovered = co_await peripheral->discover_services();
    if (!connected || !discovered) co_return std::nullopt;
    const auto write_uuid = Uuid::parse(protocol::kWriteUuid);
    for (const auto& c : peripheral->characteristics()) {
      if (c.uuid == *write_uuid) co_return BleTransport::central(peripheral, c);
    }
    co_return std::nullopt;
  }
};

// A macro rather than a function, because its co_return has to leave the test's own coroutine.
#define CENTRAL_OR_RETURN(name)         \
  auto name = co_await central_link();  \
  if (!name) {                          \
    ADD_FAILURE() << "no central link"; \
    co_return;                          \
  }

TEST_F(CentralTransportTest, WritesReachTheRecorderAndAHungWriteIsAWriteTimeout) {
  start();
  // Only this command hangs, so the other writes in the test complete normally.
  emulator_->on_command(CommandRule::when("APP&BAT").hanging());
  rt_.block_on([&]() -> awaitable<void> {
    CENTRAL_OR_RETURN(link);
    EXPECT_EQ(link->kind(), BleTransport::Kind::Central);
    auto stream = co_await link->notifications();
    EXPECT_TRUE(stream);
    const auto sent = co_await link->send_command("APP&FW");
    EXPECT_TRUE(sent);
    Bytes frame{1, 2};
    // Type 1 asks for a write without response, which is checked on the emulator's second record
    // below.
    const auto raw = co_await link->write_bytes(std::move(frame), 1);
    EXPECT_TRUE(raw);
    const auto begun = runtime::now();
    const auto hung = co_await link->send_command("APP&BAT");
    // The clock is virtual, so the elapsed time is exactly the write deadline and the test does
    // not really wait.
    EXPECT_EQ(runtime::now() - begun, 5s);
    // The two numbers are the deadline in seconds and the payload size: APP&BAT has 7 characters.
    EXPECT_EQ(hung.error(), QuorvelleError::ble_write_timeout(5, 7));
    EXPECT_EQ(hung.error().display(), "BLE write timed out after 5s (7 bytes)");
    sim_.faults().add("peripheral.write", Fault::failing(kBoom));
    const auto failed = co_await link->send_command("APP&FW");
    EXPECT_EQ(failed.error(), QuorvelleError::connection("boom"));
  });
  const auto written = emulator_->writes();
  EXPECT_EQ(written.at(0).text(), "APP&FW");
  EXPECT_EQ(written.at(1).option, platform::ble::WriteOption::without_response);
  // The escaped bytes are the UTF-8 form of a long dash and must match the logged text byte for
  // byte.
  EXPECT_EQ(mentions("[BLE] write_command timed out after 5s (7 bytes) \xE2\x80\x94 peer likely "
                     "wedged"),
            1u);
}

TEST_F(CentralTransportTest, SubscriptionsFollowTheKnownCharacteristics) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    CENTRAL_OR_RETURN(link);
    // Subscribes to both characteristics, command first and audio second, which makes two calls on
    // the fault counter.
    const auto renewed = co_await link->resubscribe_notifications();
    EXPECT_TRUE(renewed);
    auto stream = co_await link->notifications();
    if (!stream) co_return;
    emulator_->send_text("MCU&USB&1");
    // The outer layer is the timeout and the inner one the stream's item, so both are checked
    // before the item is read.
    auto item = co_await runtime::timeout(1s, stream->next());
    EXPECT_TRUE(item && *item);
    if (item && *item) {
      EXPECT_EQ((**item).uuid.to_string(), protocol::kCommandNotifyUuid);
    }

    sim_.faults().add("peripheral.subscribe", Fault::failing(kBoom));
    const auto command_failed = co_await link->resubscribe_notifications();
    EXPECT_EQ(command_failed.error(), QuorvelleError::connection("CMD_RESUBSCRIBE_FAILED: boom"));
    // The two subscribes of the first renewal plus the failed command one make 3; a fourth would
    // mean that audio was attempted.
    const auto subscribes_after = sim_.faults().calls("peripheral.subscribe");
    EXPECT_EQ(subscribes_after, 3u);  // the audio one was not tried after the failure

    // The fault hits a single call and was used up by the command subscribe, so it is added again
    // for the audio one.
    sim_.faults().add("peripheral.subscribe", Fault::failing(kBoom));
    const auto audio_failed = co_await link->subscribe_audio();
    EXPECT_EQ(audio_failed.error(), QuorvelleError::connection("AUDIO_SUBSCRIBE_FAILED: boom"));
    sim_.faults().add("peripheral.unsubscribe", Fault::failing(kBoom));
    const auto unsubscribed = co_await link->unsubscribe_audio();
    // The refused unsubscribe still counts as success and shows up only in the log, checked below.
    EXPECT_TRUE(unsubscribed);
  });
  // Two renewals were started, but the failed one returned before its completion line, hence one
  // mention.
  EXPECT_EQ(mentions("[BLE] notification resubscription complete"), 1u);
  EXPECT_EQ(mentions("[BLE] audio unsubscribe failed (non-fatal): boom"), 1u);
}

TEST_F(CentralTransportTest, WithoutAudioCharacteristicAudioCallsSucceed) {
  RecorderDescription description;
  // Has to be set before start(), which hands the description to the emulator.
  description.audio_characteristic = false;
  start(description);
  rt_.block_on([&]() -> awaitable<void> {
    CENTRAL_OR_RETURN(link);
    const auto on = co_await link->subscribe_audio();
    const auto off = co_await link->unsubscribe_audio();
    EXPECT_TRUE(on && off);
  });
  EXPECT_EQ(mentions("[BLE] subscribe_audio: audio characteristic not found"), 1u);
  // The call returned before reaching the peripheral, so its success does not come from an
  // unsubscribe that happened to work.
  EXPECT_EQ(sim_.faults().calls("peripheral.unsubscribe"), 0u);
}

TEST_F(CentralTransportTest, LinkModesParametersAndStreamFailures) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    CENTRAL_OR_RETURN(link);
    const auto fast = co_await link->request_connection_parameters(LinkMode::ThroughputOptimized);
    EXPECT_TRUE(fast);
    const auto params = co_await link->connection_parameters();
    // The intervals are in microseconds: 7500 is 7.5 ms and 2000000 is 2 s.
    EXPECT_EQ(format_connection_parameters(params),
              "Some(ConnectionParameters { interval_us: 7500, latency: 0, "
              "supervision_timeout_us: 2000000 })");
    // A hanging preset never answers, so the result can come only from the 2 s bound. The failing
    // one further down does answer, and its message is carried in the error.
    sim_.faults().add("peripheral.apply_preset", Fault::hanging());
    const auto hung = co_await link->request_connection_parameters(LinkMode::Balanced);
    EXPECT_EQ(hung.error(), QuorvelleError::connection(
                                "request_connection_parameters(Balanced) timed out after 2s"));
    sim_.faults().add("peripheral.apply_preset", Fault::failing(kBoom));
    const auto failed = co_await link->request_connection_parameters(LinkMode::PowerOptimized);
    EXPECT_EQ(failed.error(), QuorvelleError::connection(
                                  "request_connection_parameters(PowerOptimized) failed: boom"));
    sim_.faults().add("peripheral.connection_parameters", Fault::failing(kBoom));
    const auto unread = co_await link->connection_parameters();
    // The failed read yields no parameters rather than an error; the log line counted at the end
    // is its only trace.
    EXPECT_FALSE(unread);
    sim_.faults().add("peripheral.notifications", Fault::failing(kBoom));
    const auto refused = co_await link->notifications();
    EXPECT_EQ(refused.error(), QuorvelleError::connection("boom"));
    const auto name = co_await link->device_name();
    EXPECT_EQ(name, "Quorvelle-0001");
  });
  EXPECT_EQ(mentions("[BLE] connection_parameters() failed (non-fatal): boom"), 1u);
}

TEST_F(CentralTransportTest, DisconnectReturnsAtOnceAndAHungOneIsOnlyLogged) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    CENTRAL_OR_RETURN(link);
    // Hits the first disconnect only, so the second one below can succeed.
    sim_.faults().add("peripheral.disconnect", Fault::hanging());
    const auto begun = runtime::now();
    const auto first = co_await link->disconnect();
    EXPECT_TRUE(first);
    // The virtual clock has not moved, which proves that the caller did not wait for the hanging
    // teardown.
    EXPECT_EQ(runtime::now(), begun);
    // Goes past the 5 s limit of the detached cleanup, so the first one has given up and logged
    // before the second starts.
    co_await runtime::sleep(6s);
    const auto second = co_await link->disconnect();
    EXPECT_TRUE(second);
    // Gives the second detached cleanup time to finish, since disconnect() returns before it has
    // run.
    co_await runtime::sleep(1s);
    EXPECT_TRUE(link->is_available());
  });
  EXPECT_EQ(
      mentions("[BLE] cleanup disconnect timed out after 5s (detached, abandoning \xE2\x80\x94 "
               "subsequent reset_adapter() will supersede)"),
      1u);
  EXPECT_EQ(mentions("[BLE] cleanup disconnect succeeded (detached)"), 1u);
  // The first cleanup was abandoned, so it is the second that closed the link.
  EXPECT_FALSE(emulator_->link_open());
}

using WinrtKindTest = SimLinkFixture;

TEST_F(WinrtKindTest, LinkModeRequestsAreAcceptedAndParametersUnknown) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    CONNECT_OR_RETURN(connected);
    auto link = BleTransport::winrt(connected->transport);
    // Calls made through the base reference show that the interface reaches the same link as the
    // concrete value.
    Transport& shared = link;
    EXPECT_TRUE(shared.is_available());
    for (const auto mode :
         {LinkMode::Balanced, LinkMode::PowerOptimized, LinkMode::ThroughputOptimized}) {
      // Every mode is accepted at once, because this kind has no preset to apply and returns
      // before looking at the mode.
      const auto accepted = co_await link.request_connection_parameters(mode);
      EXPECT_TRUE(accepted);
    }
    const auto params = co_await link.connection_parameters();
    EXPECT_EQ(format_connection_parameters(params), "None");
    const auto name = co_await link.device_name();
    EXPECT_EQ(name, "Quorvelle-0001");
    {
      // The inner scope destroys the operation before the next command is sent. An operation does
      // its work only when awaited, so this one must leave no trace.
      auto dropped = shared.send_command("APP&STA");  // created, never awaited
    }
    const auto sent = co_await shared.send_command("APP&FW");
    EXPECT_TRUE(sent);
  });
  // Comparing the full list proves that the dropped APP&STA never reached the recorder, and that
  // connecting sent no command of its own.
  EXPECT_EQ(emulator_->commands(), std::vector<std::string>{"APP&FW"});
}

}  // namespace
}  // namespace tavio::quorvelle::ble
