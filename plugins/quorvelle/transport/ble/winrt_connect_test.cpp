// The connect sequence on the emulator: resolution with its cache fall-backs, the subscription
// retry rule and read-back, and the optional audio characteristic.
#include <chrono>

#include "plugins/quorvelle/transport/ble/sim_link_fixture_for_test.h"

namespace tavio::quorvelle::ble {
namespace {

using boost::asio::awaitable;
using platform::ble::GattStatus;
using sim::Fault;
using namespace std::chrono_literals;

using WinrtConnectTest = SimLinkFixture;

TEST_F(WinrtConnectTest, OpensTheLinkWithEveryCharacteristicAndBothSubscriptions) {
  start();
  rt_.block_on([&]() -> awaitable<void> {
    CONNECT_OR_RETURN(connected);
    const auto& link = *connected->transport;
    EXPECT_EQ(link.services.size(), 1u);
    EXPECT_TRUE(link.write_char && link.cmd_notify_char && link.audio_notify_char && link.session);
    EXPECT_TRUE(link.status_changed_token.filled());
    EXPECT_TRUE(link.cmd_notify_token.filled());
    EXPECT_TRUE(link.audio_notify_token.filled());
  });
  EXPECT_EQ(mentions("[BLE][WinRT] winrt_connect_start: device_id=C0:FF:EE:00:00:01"), 1u);
  EXPECT_EQ(mentions("winrt_resolve_characteristics_done: audio_present=true"), 1u);
  EXPECT_EQ(mentions("winrt_cccd_readback_ok: label=CMD_NOTIFY value="
                     "GattClientCharacteristicConfigurationDescriptorValue(1)"),
            1u);
  EXPECT_EQ(mentions("winrt_audio_notify_subscribed"), 1u);
}

TEST_F(WinrtConnectTest, MissingAudioCharacteristicStillConnects) {
  RecorderDescription description;
  description.audio_characteristic = false;
  start(description);
  rt_.block_on([&]() -> awaitable<void> {
    CONNECT_OR_RETURN(connected);
    auto& link = *connected->transport;
    EXPECT_FALSE(link.audio_notify_char);
    EXPECT_FALSE(link.audio_notify_token.filled());
    const auto on = co_await link.subscribe_audio();
    EXPECT_TRUE(on);
    const auto off = co_await link.unsubscribe_audio();
    EXPECT_TRUE(off);
    const auto renewed = co_await link.resubscribe();
    EXPECT_TRUE(renewed);
  });
  EXPECT_EQ(mentions("audio_present=false"), 1u);
  EXPECT_EQ(mentions("[BLE][WinRT] audio characteristic not found"), 1u);
  EXPECT_EQ(sim_.faults().calls("write_cccd"), 2u);  // the connect's and the resubscribe's
}

TEST_F(WinrtConnectTest, FailingAudioSubscriptionStillConnectsWithoutItsHandler) {
  start();
  sim_.faults().add("write_cccd", Fault::with_status(GattStatus::success));  // command: fine
  sim_.faults().add("write_cccd", Fault::with_status(GattStatus::unreachable));
  rt_.block_on([&]() -> awaitable<void> {
    CONNECT_OR_RETURN(connected);
    EXPECT_TRUE(connected->transport->audio_notify_char);
    EXPECT_FALSE(connected->transport->audio_notify_token.filled());
  });
  EXPECT_EQ(mentions("[BLE][WinRT] audio notify subscribe failed (non-fatal): connection error: "
                     "AUDIO_NOTIFY_SUBSCRIBE_FAILED: GattCommunicationStatus(1)"),
            1u);
}

struct RetryCase {
  const char* name;
  std::vector<Fault> writes;  // faults of the command descriptor's writes, in order
  bool connects;
  std::string error;  // display text when it does not
  std::size_t writes_made;
  runtime::Duration took;
};

class SubscribeRetryTest : public SimLinkFixture,
                           public ::testing::WithParamInterface<RetryCase> {};

TEST_P(SubscribeRetryTest, RetriesOnlyTheTwoLinkCodesOnce) {
  const auto& c = GetParam();
  RecorderDescription description;
  description.audio_characteristic = false;
  start(description);
  for (const auto& fault : c.writes) sim_.faults().add("write_cccd", fault);
  const auto begun = rt_.now();
  rt_.block_on([&]() -> awaitable<void> {
    auto connected = co_await connect();
    EXPECT_EQ(bool(connected), c.connects);
    if (!connected) {
      EXPECT_EQ(connected.error().display(), c.error);
    }
  });
  EXPECT_EQ(rt_.now() - begun, c.took);
  EXPECT_EQ(sim_.faults().calls("write_cccd"), c.writes_made);
  EXPECT_EQ(sim_.link_open(std::string(kRecorderId)), c.connects);  // a failure lets go
}

const platform::ble::PlatformError kCancelled{0x800704C7, "The operation was canceled."};
const platform::ble::PlatformError kOutOfSync{0x80650012, "Attribute database out of sync."};
const platform::ble::PlatformError kOther{0x80004005, "Unspecified error"};

INSTANTIATE_TEST_SUITE_P(
    Cases, SubscribeRetryTest,
    ::testing::Values(
        RetryCase{"retried_then_ok", {Fault::failing(kCancelled)}, true, "", 2, 300ms},
        RetryCase{"out_of_sync_retried", {Fault::failing(kOutOfSync)}, true, "", 2, 300ms},
        RetryCase{"status_never_retried",
                  {Fault::with_status(GattStatus::unreachable)},
                  false,
                  "connection error: CMD_NOTIFY_SUBSCRIBE_FAILED: GattCommunicationStatus(1)",
                  1,
                  0ms},
        RetryCase{"deadline_never_retried",
                  {Fault::hanging()},
                  false,
                  "connection error: CMD_NOTIFY_SUBSCRIBE_FAILED: connection error: "
                  "WINRT_CMD_NOTIFY_TIMEOUT",
                  1,
                  5s},
        RetryCase{"other_error_not_retried",
                  {Fault::failing(kOther)},
                  false,
                  "connection error: CMD_NOTIFY_SUBSCRIBE_FAILED: connection error: WINRT_ERROR: "
                  "Unspecified error (0x80004005)",
                  1,
                  0ms},
        RetryCase{"second_error_reported",
                  {Fault::failing(kCancelled), Fault::failing(kOther)},
                  false,
                  "connection error: CMD_NOTIFY_SUBSCRIBE_FAILED_AFTER_RETRY: connection error: "
                  "WINRT_ERROR: Unspecified error (0x80004005)",
                  2,
                  300ms},
        RetryCase{"second_status_fails",
                  {Fault::failing(kCancelled), Fault::with_status(GattStatus::protocol_error)},
                  false,
                  "connection error: CMD_NOTIFY_SUBSCRIBE_FAILED: GattCommunicationStatus(2)",
                  2,
                  300ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WinrtConnectTest, RetryLogsTheSecondStatusAndReadBackMismatchIsOnlyLogged) {
  start();
  sim_.faults().add("write_cccd", Fault::failing(kCancelled));
  Fault read_back = Fault::with_status(GattStatus::success);
  read_back.read_value = platform::ble::CccdValue::indicate;
  sim_.faults().add("read_cccd", read_back);
  rt_.block_on([&]() -> awaitable<void> {
    auto connected = co_await connect();
    EXPECT_TRUE(connected);
  });
  EXPECT_EQ(mentions("[BLE][WinRT] subscribe_retry: label=CMD_NOTIFY first_error=connection "
                     "error: WINRT_ERROR: The operation was canceled. (0x800704C7) retrying after "
                     "300ms"),
            1u);
  EXPECT_EQ(mentions("subscribe_retry_ok: label=CMD_NOTIFY status=GattCommunicationStatus(0)"), 1u);
  EXPECT_EQ(mentions("[BLE][WinRT] winrt_cccd_readback_mismatch: label=CMD_NOTIFY "
                     "expected=GattClientCharacteristicConfigurationDescriptorValue(1) "
                     "got=GattClientCharacteristicConfigurationDescriptorValue(2) "
                     "status=GattCommunicationStatus(0)"),
            1u);
}

TEST_F(WinrtConnectTest, CachedServicesTimeOutThenTheUncachedQueryFindsThem) {
  start();
  sim_.faults().add("gatt_services(Cached)", Fault::hanging());
  const auto begun = rt_.now();
  rt_.block_on([&]() -> awaitable<void> {
    auto connected = co_await connect();
    EXPECT_TRUE(connected);
  });
  EXPECT_EQ(rt_.now() - begun, 15s);
  EXPECT_EQ(mentions("[BLE][WinRT] winrt_timeout: label=GetGattServicesAsync(Cached) "
                     "timeout_ms=15000 elapsed_ms=15000"),
            1u);
  EXPECT_EQ(mentions("[BLE][WinRT] cached GATT services failed: connection error: "
                     "BLE_DISCOVER_SERVICES_TIMEOUT; trying uncached"),
            1u);
  EXPECT_EQ(sim_.faults().calls("gatt_services(Uncached)"), 1u);
}

TEST_F(WinrtConnectTest, BothServiceQueriesTimingOutEndTheConnect) {
  start();
  sim_.faults().add("gatt_services(Cached)", Fault::hanging());
  sim_.faults().add("gatt_services(Uncached)", Fault::hanging());
  rt_.block_on([&]() -> awaitable<void> {
    auto connected = co_await connect();
    EXPECT_FALSE(connected);
    if (connected) co_return;
    EXPECT_EQ(connected.error(), QuorvelleError::connection("BLE_DISCOVER_SERVICES_TIMEOUT"));
  });
  EXPECT_FALSE(sim_.link_open(std::string(kRecorderId)));
}

TEST_F(WinrtConnectTest, CharacteristicQueriesFallBackToUncachedOnlyAfterAFailure) {
  start();
  sim_.faults().add("characteristics_for_uuid(Cached)",
                    Fault::with_status(GattStatus::unreachable));
  rt_.block_on([&]() -> awaitable<void> {
    auto connected = co_await connect();
    EXPECT_TRUE(connected);
  });
  EXPECT_EQ(mentions("[BLE][WinRT] characteristic_cached_failed: service="
                     "001120a0-2233-4455-6677-889912345678 label=WRITE err=connection error: "
                     "WINRT_CHARACTERISTIC_FAILED: mode=Cached service="
                     "001120a0-2233-4455-6677-889912345678 label=WRITE "
                     "status=Ok(GattCommunicationStatus(1)); falling back to Uncached"),
            1u);
  // Only the write characteristic needed the device; the other two came from the cache.
  EXPECT_EQ(sim_.faults().calls("characteristics_for_uuid(Uncached)"), 1u);
  EXPECT_EQ(sim_.faults().calls("characteristics_for_uuid(Cached)"), 3u);
}

TEST_F(WinrtConnectTest, AServiceWhoseUuidCannotBeReadIsPassedOver) {
  start();
  sim_.faults().add("service_uuid", Fault::failing({0x80004005, "gone"}));
  rt_.block_on([&]() -> awaitable<void> {
    auto connected = co_await connect();
    EXPECT_FALSE(connected);
    if (!connected) {
      EXPECT_EQ(connected.error(), QuorvelleError::connection("QUORVELLE_SERVICE_NOT_FOUND"));
    }
  });
}

TEST_F(WinrtConnectTest, FailuresOfTheOpeningSteps) {
  start();
  sim_.faults().add("device_from_address", Fault::hanging());
  sim_.faults().add("open_session", Fault::hanging());
  rt_.block_on([&]() -> awaitable<void> {
    auto first = co_await connect();
    EXPECT_FALSE(first);
    if (first) co_return;
    EXPECT_EQ(first.error(), QuorvelleError::connection("BLE_CONNECT_TIMEOUT"));
    // The session is a nicety: the second connect goes on without one.
    auto second = co_await connect();
    EXPECT_TRUE(second);
    if (!second) co_return;
    EXPECT_FALSE(second->transport->session);
    auto nowhere = co_await WinrtTransport::connect(*platform_.gatt, "C0:FF:EE:00:00:99");
    EXPECT_FALSE(nowhere);
    sim_.faults().add("add_connection_status_changed", Fault::failing({0x80004005, "no handler"}));
    second->transport.reset();
    auto unregistered = co_await connect();
    EXPECT_EQ(unregistered.error(),
              QuorvelleError::connection("WINRT_ERROR: no handler (0x80004005)"));
    EXPECT_FALSE(sim_.link_open(std::string(kRecorderId)));  // the device was let go
    auto malformed = co_await WinrtTransport::connect(*platform_.gatt, "C0:FF:EE:00:00");
    EXPECT_EQ(malformed.error(),
              QuorvelleError::connection("WINRT_BAD_BLUETOOTH_ADDRESS: C0:FF:EE:00:00"));
  });
  EXPECT_EQ(mentions("winrt_timeout: label=FromBluetoothAddressAsync timeout_ms=15000"), 1u);
  EXPECT_EQ(mentions("[BLE][WinRT] GattSession::FromDeviceIdAsync failed (continuing) "
                     "elapsed_ms=15000: connection error: "
                     "WINRT_GattSession__FromDeviceIdAsync_TIMEOUT"),
            1u);
  EXPECT_EQ(sim_.faults().calls("device_from_address"), 4u);  // the malformed id never got there
}

}  // namespace
}  // namespace tavio::quorvelle::ble
