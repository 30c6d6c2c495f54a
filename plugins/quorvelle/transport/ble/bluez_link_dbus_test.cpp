// The transport's scenarios on the BlueZ backend: a fake BlueZ on a bus of the test's own
// (named as the system bus), with the recorder emulator behind it. Real time throughout: the
// replies cross a real message bus.
#include <gtest/gtest.h>

#include <chrono>

#include "plugins/quorvelle/protocol/gatt_layout.h"
#include "plugins/quorvelle/transport/ble/discovery.h"
#include "plugins/quorvelle/transport/ble/radio.h"
#include "plugins/quorvelle/transport/ble/transport.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/bluez/fake_bluez_world.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"
#include "testing/recorder/recorder_emulator.h"
#include "testing/time_bounds.h"

namespace tavio::quorvelle::ble {
namespace {

using boost::asio::awaitable;
using testing::bluez::FakeBluezWorld;
using testing::recorder::CommandRule;
using testing::recorder::RecorderDescription;
using testing::recorder::RecorderEmulator;
using namespace std::chrono_literals;

// The emulator's description never sets this address, so it must stay equal to the one the
// emulated recorder gets by default.
constexpr const char* kRecorderId = "C0:FF:EE:00:00:01";
constexpr const char* kCode = "1234567890123456";

// The next text on the command characteristic, or "<none>" / "<end of link>".
awaitable<std::string> next_text(NotificationStream& stream,
                                 std::chrono::milliseconds limit = 5000ms) {
  // One deadline covers the whole call, so notifications that are skipped below use up the limit
  // rather than restarting it.
  const auto until = runtime::now() + limit;
  while (runtime::now() < until) {
    auto item = co_await runtime::timeout(until - runtime::now(), stream.next());
    if (!item) break;
    // An empty inner value means the stream itself closed, which is told apart from the
    // end-of-link marker. Tests expecting the marker therefore fail if the stream merely closes.
    if (!*item) co_return std::string("<stream ended>");
    if (is_end_of_link(**item)) co_return std::string("<end of link>");
    // The stream also carries other characteristics, such as audio; only text from the command
    // characteristic may answer a command.
    if ((**item).uuid.to_string() != protocol::kCommandNotifyUuid) continue;
    co_return std::string((**item).value.begin(), (**item).value.end());
  }
  co_return std::string("<none>");
}

// Each test gets its own runtime, log capture and fake bus. A test registers an emulated recorder,
// connects through the WinRT-shaped transport or the central, and then checks three sides: what
// the caller got, which calls the fake BlueZ recorded, and what was logged.
class BluezLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto world = FakeBluezWorld::start(rt_);
    // Skipping here keeps the test body from running, so the bodies may use world_ without a null
    // check.
    if (!world) GTEST_SKIP() << world.error();
    world_ = std::move(*world);
  }

  // The emulator takes the same code the discovery test sends in its bind command, which is why
  // that bind is answered with OK. Without the audio characteristic the link has a single
  // notification to subscribe.
  static RecorderDescription recorder(bool audio = true) {
    RecorderDescription description;
    description.binding_code = kCode;
    description.audio_characteristic = audio;
    return description;
  }

  // A recorder BlueZ has seen before, known to the backend.
  std::shared_ptr<RecorderEmulator> add_known(RecorderDescription description = recorder()) {
    auto emulator = RecorderEmulator::create(rt_, std::move(description));
    EXPECT_TRUE(world_->add_known_peripheral(emulator));
    return emulator;
  }

  AsyncResult<WinrtTransport::Connected> connect(std::string id = kRecorderId) {
    co_return co_await WinrtTransport::connect(*world_->platform.gatt, std::move(id));
  }

  testing::bluez::FakeBluez& bluez() { return *world_->bluez; }

  // Compares the end of the call record with the prefixes, in order. With 10 recorded calls and 3
  // prefixes it checks calls 7, 8 and 9; earlier calls don't matter, but any call after the
  // expected ones makes it false.
  bool tail_is(const std::vector<std::string>& expected_prefixes) {
    const auto calls = bluez().calls();
    // Must come before the subtraction, which is unsigned and would wrap around when fewer calls
    // than prefixes were recorded.
    if (calls.size() < expected_prefixes.size()) return false;
    const auto offset = calls.size() - expected_prefixes.size();
    for (std::size_t i = 0; i < expected_prefixes.size(); ++i) {
      if (!calls[offset + i].starts_with(expected_prefixes[i])) return false;
    }
    return true;
  }

  // Members are destroyed in reverse order: the world goes before the runtime it was started on,
  // and the log capture outlives both, so lines logged during shutdown still have somewhere to go.
  testing::LogCapture logs_;
  runtime::Runtime rt_{runtime::Runtime::Options{.worker_threads = 2}};
  std::unique_ptr<FakeBluezWorld> world_;
};

TEST_F(BluezLinkTest, DiscoveryByIdAndByNameThenBindingAndABatteryQuery) {
  auto emulator = RecorderEmulator::create(rt_, recorder());
  bluez().add_peripheral(emulator);  // never seen: it appears when the scan starts
  rt_.block_on([&]() -> awaitable<void> {
    auto adapters = co_await world_->platform.central->adapters();
    // Checks inside these coroutines are EXPECT followed by co_return. The ASSERT macros expand to
    // a plain return, which a coroutine does not allow.
    EXPECT_TRUE(adapters && adapters->size() == 1u);
    if (!adapters || adapters->empty()) co_return;
    auto by_id = co_await find_device_advertisement_driven(adapters->front(), std::nullopt,
                                                           std::string(kRecorderId), 5s, false);
    EXPECT_TRUE(by_id);
    if (by_id) {
      EXPECT_EQ((*by_id)->id(), kRecorderId);
    }
    // Known now: the next scan hears it again, and its name matches.
    auto by_name = co_await find_device_advertisement_driven(
        adapters->front(), std::string("quorvelle-0001"), std::nullopt, 5s, false);
    EXPECT_TRUE(by_name);
    if (!by_name) co_return;
    EXPECT_EQ((*by_name)->id(), kRecorderId);
    // Both searches passed false for keep_scanning_on_match, so a match must have stopped the scan
    // before the connect below.
    EXPECT_FALSE(bluez().discovering());

    auto connected = co_await connect();
    EXPECT_TRUE(connected);
    if (!connected) co_return;
    auto link = BleTransport::winrt(connected->transport);
    const auto bind = co_await link.send_command("APP&SK&" + std::string(kCode));
    EXPECT_TRUE(bind);
    EXPECT_EQ(co_await next_text(connected->stream), "MCU&SK&OK");
    const auto battery = co_await link.send_command("APP&BAT");
    EXPECT_TRUE(battery);
    EXPECT_EQ(co_await next_text(connected->stream), "MCU&BAT&87");
    const auto gone = co_await link.disconnect();
    EXPECT_TRUE(gone);
  });
  EXPECT_TRUE(emulator->bound());
  EXPECT_EQ(bluez().discovery_transport(), "le");
  EXPECT_TRUE(logs_.contains("matched id=C0:FF:EE:00:00:01 (id_match"));
  // A name hint was given, so any_match must be false: the match came from the name and not from
  // the device merely looking like a recorder.
  EXPECT_TRUE(logs_.contains("(name_match=true, any_match=false)"));
  // Polled, because disconnect() returns before the teardown has reached the bus.
  EXPECT_TRUE(testing::eventually([&] { return !bluez().connected(kRecorderId); }));
}

// One scripted run of connect: the errors StartNotify gives, the text connect must then fail with,
// and how many times StartNotify may be called, which shows whether a retry took place.
struct SubscribeCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> errors;  // StartNotify's answers, in order
  std::string error;                                        // empty: connects
  std::size_t start_notify_calls;
};

class BluezSubscribeTest : public BluezLinkTest,
                           public ::testing::WithParamInterface<SubscribeCase> {};

TEST_P(BluezSubscribeTest, TheErrorNameDecidesTheRetry) {
  const auto& c = GetParam();
  // Without audio, every StartNotify counted below belongs to the command characteristic.
  auto emulator = add_known(recorder(/*audio=*/false));
  // Failures queue up and are used one per call; once they run out, StartNotify succeeds. One
  // queued InProgress thus means a failed first call and a good second one.
  for (const auto& [name, message] : c.errors) bluez().fail_next("StartNotify", name, message);
  rt_.block_on([&]() -> awaitable<void> {
    auto connected = co_await connect();
    EXPECT_EQ(connected.has_value(), c.error.empty());
    if (!connected) {
      EXPECT_EQ(connected.error().display(), c.error);
    }
  });
  EXPECT_EQ(bluez().count("StartNotify"), c.start_notify_calls);
  // A failed connect lets go of the device.
  EXPECT_TRUE(
      testing::eventually([&] { return bluez().connected(kRecorderId) == c.error.empty(); }));
}

// InProgress earns exactly one retry: a single one ends in a connection after 2 calls, and two in
// a row fail with the AFTER_RETRY text, also after 2 calls. Any other error listed here fails on
// the first call. NotPermitted is reported as a GATT status, whereas the aborted link keeps its
// D-Bus error name and message.
INSTANTIATE_TEST_SUITE_P(
    Cases, BluezSubscribeTest,
    ::testing::Values(
        SubscribeCase{
            "in_progress_retried", {{"org.bluez.Error.InProgress", "In Progress"}}, "", 2},
        SubscribeCase{"twice_in_progress",
                      {{"org.bluez.Error.InProgress", "In Progress"},
                       {"org.bluez.Error.InProgress", "In Progress"}},
                      "connection error: CMD_NOTIFY_SUBSCRIBE_FAILED_AFTER_RETRY: connection "
                      "error: WINRT_ERROR: org.bluez.Error.InProgress: In Progress (0x800704C7)",
                      2},
        SubscribeCase{"link_abort_not_retried",
                      {{"org.bluez.Error.Failed", "le-connection-abort-by-local"}},
                      "connection error: CMD_NOTIFY_SUBSCRIBE_FAILED: connection error: "
                      "WINRT_ERROR: org.bluez.Error.Failed: le-connection-abort-by-local "
                      "(0x8007048F)",
                      1},
        SubscribeCase{"not_permitted_is_a_status",
                      {{"org.bluez.Error.NotPermitted", "Notify not permitted"}},
                      "connection error: CMD_NOTIFY_SUBSCRIBE_FAILED: GattCommunicationStatus(3)",
                      1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BluezLinkTest, ConnectedFalseEndsEveryOpenStreamWithTheMarker) {
  auto emulator = add_known();
  rt_.block_on([&]() -> awaitable<void> {
    auto connected = co_await connect();
    EXPECT_TRUE(connected);
    if (!connected) co_return;
    // Opened before the link ends, so that the marker has to reach two independent streams;
    // delivering it to the first reader only would leave this one waiting.
    auto second = connected->transport->notifications();
    emulator->end_link(platform::ble::sim::LinkEnd::disconnected);
    EXPECT_EQ(co_await next_text(connected->stream), "<end of link>");
    EXPECT_EQ(co_await next_text(second), "<end of link>");
  });
  EXPECT_TRUE(logs_.contains(
      "[BLE][WinRT] device_connection_status_changed: BluetoothConnectionStatus(0)"));
  EXPECT_FALSE(bluez().connected(kRecorderId));
}

TEST_F(BluezLinkTest, AHungStartNotifyDoesNotHoldUpLettingGo) {
  add_known();
  // Set before connect, so the call that hangs is the command characteristic's subscription, the
  // first StartNotify of the link.
  bluez().hang_next("StartNotify");
  const auto begun = std::chrono::steady_clock::now();
  rt_.block_on([&]() -> awaitable<void> {
    auto connected = co_await connect();
    EXPECT_FALSE(connected);
    if (connected) co_return;
    EXPECT_EQ(connected.error().display(),
              "connection error: CMD_NOTIFY_SUBSCRIBE_FAILED: connection error: "
              "WINRT_CMD_NOTIFY_TIMEOUT");
  });
  const auto took = std::chrono::steady_clock::now() - begun;
  // The lower limit shows that connect really waited out its 5 s bound instead of failing early
  // for another reason; the upper one shows that the hung call added no further wait.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, testing::hang_bound(5s));
  // The subscription never answered, yet the device was disconnected.
  EXPECT_TRUE(testing::eventually([&] { return !bluez().connected(kRecorderId); }));
  // Disconnect must be the last call on the bus, so nothing may follow it for the subscription
  // that never answered.
  EXPECT_TRUE(tail_is({"Disconnect dev_C0_FF_EE_00_00_01"}));
}

TEST_F(BluezLinkTest, TeardownStopsBothNotificationsThenDisconnects) {
  auto emulator = add_known();
  rt_.block_on([&]() -> awaitable<void> {
    auto connected = co_await connect();
    EXPECT_TRUE(connected);
    if (!connected) co_return;
    // A filled token shows that the audio subscription exists too; the two StopNotify calls
    // expected below depend on it.
    EXPECT_TRUE(connected->transport->audio_notify_token.filled());
    const auto begun = std::chrono::steady_clock::now();
    auto link = BleTransport::winrt(connected->transport);
    const auto result = co_await link.disconnect();
    EXPECT_TRUE(result);
    // The teardown runs on its own: a disconnect that waited for it would take its 5 s bound.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 4s);
  });
  EXPECT_TRUE(testing::eventually([&] { return !bluez().connected(kRecorderId); }));
  // The order matters: both notifications are stopped while the device is still connected, and
  // Disconnect comes last.
  EXPECT_TRUE(tail_is({"StopNotify char", "StopNotify char", "Disconnect dev_C0_FF_EE_00_00_01"}));
  EXPECT_EQ(bluez().count("StopNotify"), 2u);
  EXPECT_FALSE(emulator->link_open());
  // The completion line is logged by the background teardown and may come after the device has
  // already dropped, so it is polled for separately.
  EXPECT_TRUE(testing::eventually([&] { return logs_.contains("winrt_dispose_complete"); }));
}

TEST_F(BluezLinkTest, AHungStopNotifyDoesNotHoldUpDisconnect) {
  add_known();
  rt_.block_on([&]() -> awaitable<void> {
    auto connected = co_await connect();
    EXPECT_TRUE(connected);
    if (!connected) co_return;
    // Set only after connect has succeeded, so that the call left hanging is the teardown's and
    // not part of the setup.
    bluez().hang_next("StopNotify");
    const auto begun = std::chrono::steady_clock::now();
    auto link = BleTransport::winrt(connected->transport);
    const auto result = co_await link.disconnect();
    EXPECT_TRUE(result);
    // The limit of 4 s lies under the teardown's 5 s bound, so a disconnect that waited for the
    // hung call could not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 4s);
  });
  // The teardown gives up on the hung call at its bound; nothing else waits for it.
  EXPECT_TRUE(testing::eventually(
      [&] {
        // Either ending passes, since the point is that the teardown finishes at all. The 10 s
        // allowed for polling leaves room beyond its 5 s bound.
        return logs_.contains("winrt_dispose_timeout after 5s") ||
               logs_.contains("winrt_dispose_complete");
      },
      10s));
}

TEST_F(BluezLinkTest, AnAddressBluezDoesNotKnowIsAMissingDevice) {
  // Another recorder is known, so the lookup below fails on the address itself and not because the
  // backend has no devices.
  add_known();
  rt_.block_on([&]() -> awaitable<void> {
    auto never_seen = co_await connect("C0:FF:EE:00:00:99");
    EXPECT_FALSE(never_seen);
    if (!never_seen) {
      EXPECT_EQ(never_seen.error(), QuorvelleError::device_not_found("C0:FF:EE:00:00:99"));
    }
  });
  // Forgetting the device may take a moment to reach the backend, so the connect is repeated until
  // it reports a missing device.
  bluez().forget(kRecorderId);
  EXPECT_TRUE(testing::eventually([&] {
    return rt_.block_on([&]() -> awaitable<bool> {
      auto forgotten = co_await connect();
      co_return !forgotten &&
          forgotten.error() == QuorvelleError::device_not_found(std::string(kRecorderId));
    });
  }));
  // Covers every attempt above, the repeated ones included: an unknown device must be refused
  // before BlueZ is asked to connect.
  EXPECT_EQ(bluez().count("Connect"), 0u);
}

// Two links share one device, and BlueZ's Disconnect would drop both. The old link's teardown must
// therefore leave the device connected while the newer link holds it, and only the last one to let
// go may call Disconnect.
TEST_F(BluezLinkTest, TheOldLinksTeardownLeavesANewerLinkUp) {
  add_known();
  rt_.block_on([&]() -> awaitable<void> {
    auto old_link = co_await connect();
    auto new_link = co_await connect();
    EXPECT_TRUE(old_link && new_link);
    if (!old_link || !new_link) co_return;
    auto old_transport = BleTransport::winrt(old_link->transport);
    const auto dropped = co_await old_transport.disconnect();
    EXPECT_TRUE(dropped);
    // Nothing is expected to happen here, so there is no event to poll for; the pause gives the
    // old link's background teardown time to do harm if it were going to.
    co_await runtime::sleep(500ms);
    EXPECT_TRUE(bluez().connected(kRecorderId));
    EXPECT_EQ(bluez().count("Disconnect"), 0u);
    // Being connected is not enough: the newer link must still carry a command out and its
    // notification back, which would fail if the old teardown had ended its subscription.
    const auto battery = co_await new_link->transport->send_command("APP&BAT");
    EXPECT_TRUE(battery);
    EXPECT_EQ(co_await next_text(new_link->stream), "MCU&BAT&87");
    new_link->transport->disconnect();
  });
  EXPECT_TRUE(testing::eventually([&] { return !bluez().connected(kRecorderId); }));
  // Exactly one for both links together, made by the newer link's teardown.
  EXPECT_EQ(bluez().count("Disconnect"), 1u);
}

TEST_F(BluezLinkTest, AWriteTheDeviceRefusesIsAStatus) {
  auto emulator = add_known();
  // The refusal comes from the emulated recorder, so it travels the whole way back through BlueZ;
  // access_denied must come out as status 3 in the error text.
  emulator->on_command(
      CommandRule::when("APP&BAT").with_status(platform::ble::GattStatus::access_denied));
  rt_.block_on([&]() -> awaitable<void> {
    auto connected = co_await connect();
    EXPECT_TRUE(connected);
    if (!connected) co_return;
    const auto refused = co_await connected->transport->send_command("APP&BAT");
    EXPECT_FALSE(refused);
    if (!refused) {
      EXPECT_EQ(refused.error().display(),
                "connection error: WINRT_WRITE_FAILED: GattCommunicationStatus(3)");
    }
    Bytes frame{1, 2, 3};
    // Write type 1 asks for a write without response. It succeeds straight after the refusal,
    // which shows that a refused write leaves the link usable.
    const auto raw = co_await connected->transport->write_bytes(std::move(frame), 1);
    EXPECT_TRUE(raw);
  });
  const auto writes = emulator->writes();
  // The refused command is recorded as well, so index 0 is that command and index 1 is the raw
  // frame.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].option, platform::ble::WriteOption::without_response);
}

// Takes the other path to the recorder, through the central's adapter and peripheral, where the
// caller does the steps itself: connect, discover services, pick the write characteristic, and
// subscribe.
TEST_F(BluezLinkTest, TheCentralsLinkWritesNotifiesAndHasNoPresets) {
  add_known();
  EXPECT_TRUE(check_bluetooth_state(world_->platform.central));
  rt_.block_on([&]() -> awaitable<void> {
    auto adapters = co_await world_->platform.central->adapters();
    if (!adapters || adapters->empty()) co_return;
    auto peripherals = co_await adapters->front()->peripherals();
    if (!peripherals || peripherals->empty()) co_return;
    auto peripheral = peripherals->front();
    const auto connected = co_await peripheral->connect();
    const auto discovered = co_await peripheral->discover_services();
    // Characteristics are looked up from the peripheral only after both steps, since the discovery
    // is what fills in the list.
    EXPECT_TRUE(connected && discovered);
    std::optional<platform::ble::CharacteristicInfo> write_char;
    for (const auto& c : peripheral->characteristics()) {
      if (c.uuid.to_string() == protocol::kWriteUuid) write_char = c;
    }
    EXPECT_TRUE(write_char);
    if (!write_char) co_return;
    auto link = BleTransport::central(peripheral, *write_char);
    // Unlike the WinRT-shaped connect, building this link subscribes nothing, so this has to come
    // before a command whose reply is awaited.
    const auto subscribed = co_await link.resubscribe_notifications();
    EXPECT_TRUE(subscribed);
    // Taken before the command is sent, so the reply cannot arrive while no stream is listening.
    auto stream = co_await link.notifications();
    EXPECT_TRUE(stream);
    if (!stream) co_return;
    const auto sent = co_await link.send_command("APP&BAT");
    EXPECT_TRUE(sent);
    EXPECT_EQ(co_await next_text(*stream), "MCU&BAT&87");
    // Asking for a preset must be an error and not a silent success, so that a caller knows the
    // link still runs with its earlier parameters.
    const auto preset = co_await link.request_connection_parameters(LinkMode::Balanced);
    EXPECT_FALSE(preset);
    if (!preset) {
      EXPECT_EQ(preset.error().display(),
                "connection error: request_connection_parameters(Balanced) failed: Connection "
                "parameters cannot be chosen by a central through BlueZ.");
    }
    const auto parameters = co_await link.connection_parameters();
    EXPECT_FALSE(parameters);
    const auto gone = co_await link.disconnect();
    EXPECT_TRUE(gone);
  });
  EXPECT_TRUE(testing::eventually([&] { return !bluez().connected(kRecorderId); }));
  // The powered-off state reaches the central through the bus, so the check is polled until it
  // fails.
  bluez().set_powered(false);
  EXPECT_TRUE(
      testing::eventually([&] { return !check_bluetooth_state(world_->platform.central); }));
}

}  // namespace
}  // namespace tavio::quorvelle::ble
