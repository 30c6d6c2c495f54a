/*
 * Exercises the simulated backend through the platform interfaces, with a peripheral that echoes
 * each write as a notification. The fixture puts that one model in range and takes the central and
 * GATT views from the same SimBle, so a test can change the world through sim_ and watch the
 * result through platform_. Coroutine bodies run to completion in block_on, and checks placed
 * after it see the final counts. A separate test covers how an environment variable picks the
 * backend.
 */
#include "platform/ble/sim/sim_ble.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::platform::ble::sim {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

const Uuid kService = *Uuid::parse("0000aaaa-0000-1000-8000-00805f9b34fb");
const Uuid kEcho = *Uuid::parse("0000bbbb-0000-1000-8000-00805f9b34fb");

// Notifies back whatever is written to it.
class EchoModel final : public PeripheralModel {
 public:
  Advertisement advertisement() const override { return {"01:02:03:04:05:06", "echo", {}, -40}; }
  std::vector<ServiceSpec> services() const override {
    return {{kService, {{kEcho, property::kWrite | property::kNotify}}}};
  }
  // Stored as a weak pointer, so the model does not extend the port's life; on_write locks it for
  // just one notify.
  void link_opened(std::shared_ptr<LinkPort> port) override { port_ = port; }
  awaitable<PlatformResult<GattStatus>> on_write(Uuid characteristic, Bytes value,
                                                 WriteOption) override {
    // Notifies before the write completes, which is why the tests can look for the echo as soon as
    // the awaited write returns.
    if (auto port = port_.lock()) port->notify(characteristic, std::move(value));
    co_return GattStatus::success;
  }
  void link_closed() override { ++closed; }

  std::weak_ptr<LinkPort> port_;
  int closed = 0;
};

class SimBleTest : public ::testing::Test {
 protected:
  // The runtime keeps virtual time, so the 15 s timeout over a hung call need not cost 15 s of
  // real time.
  SimBleTest() : rt_(runtime::Runtime::Options{.worker_threads = 1, .virtual_time = true}) {
    sim_.add_peripheral(model_);
    platform_ = sim_.platform();
  }

  // Dereferences each result unchecked and makes one Uncached gatt_services call, so faults
  // scripted for these lookups must be used up before it runs.
  awaitable<std::shared_ptr<GattCharacteristic>> echo_characteristic(
      std::shared_ptr<BleDevice> device) {
    auto services = co_await complete(device->gatt_services(CacheMode::uncached));
    auto found = co_await complete(
        services->services->front()->characteristics_for_uuid(kEcho, CacheMode::cached));
    co_return found->characteristics->front();
  }

  runtime::Runtime rt_;
  SimBle sim_;
  std::shared_ptr<EchoModel> model_ = std::make_shared<EchoModel>();
  BlePlatform platform_;
};

TEST_F(SimBleTest, InjectedFaultsReplaceTheOperationOutcome) {
  sim_.faults().add("gatt_services(Cached)", Fault::hanging());
  sim_.faults().add("gatt_services(Uncached)", Fault::with_status(GattStatus::unreachable));
  sim_.faults().add("write_cccd", Fault::failing({0x800704C7, "cancelled"}));
  sim_.faults().add("write_value", Fault::refuse({0x80004005, "refused"}));
  rt_.block_on([&]() -> awaitable<void> {
    // The number is the model's address "01:02:03:04:05:06" read as six hex bytes, the first one
    // highest.
    auto device = co_await complete(platform_.gatt->device_from_address(0x010203040506));
    EXPECT_TRUE(device && *device);
    const auto cached =
        co_await runtime::timeout(15s, complete((*device)->gatt_services(CacheMode::cached)));
    EXPECT_FALSE(cached);  // hung until the deadline
    const auto uncached = co_await complete((*device)->gatt_services(CacheMode::uncached));
    EXPECT_EQ(uncached->status, GattStatus::unreachable);

    // The single Uncached fault went to the call above, so the helper's own Uncached lookup gets
    // the real services.
    auto echo = co_await echo_characteristic(*device);
    const auto cccd = co_await complete(echo->write_cccd(CccdValue::notify));
    EXPECT_EQ(cccd.error().text(), "cancelled (0x800704C7)");
    // A refusal comes back from the call itself, so there is no operation to await; the write_cccd
    // error above came only on completion.
    const auto refused = echo->write_value({1}, WriteOption::with_response);
    EXPECT_EQ(refused.error().code, 0x80004005u);
  });
  // The abandoned call still counts, because take counts a call before it even looks for a fault.
  EXPECT_EQ(sim_.faults().calls("gatt_services(Cached)"), 1u);
}

TEST_F(SimBleTest, NotificationsFlowOnlyWhileSwitchedOnAndUnreadableValuesComeAsErrors) {
  rt_.block_on([&]() -> awaitable<void> {
    auto device = co_await complete(platform_.gatt->device_from_address(0x010203040506));
    auto echo = co_await echo_characteristic(*device);
    std::vector<PlatformResult<Bytes>> seen;
    auto record = [&seen](const PlatformResult<Bytes>& value) { seen.push_back(value); };
    (void)echo->add_value_changed(record);
    // A second handler on the same characteristic sees every value too, until removed.
    std::size_t second = 0;
    auto count = [&second](const PlatformResult<Bytes>&) { ++second; };
    const auto token = echo->add_value_changed(count);
    Bytes value_1{1};
    (void)co_await complete(echo->write_value(value_1, WriteOption::with_response));
    // The model did notify 1, but nothing is delivered until the CCCD is set to notify, nor kept
    // for later: seen starts with 2.
    EXPECT_TRUE(seen.empty());  // notifications still off
    (void)co_await complete(echo->write_cccd(CccdValue::notify));
    const auto read = co_await complete(echo->read_cccd());
    EXPECT_EQ(read->value, CccdValue::notify);
    Bytes value_2{2};
    (void)co_await complete(echo->write_value(value_2, WriteOption::with_response));
    // Used up when the echo of 3 is delivered, which puts an error in seen[1] in place of the
    // bytes.
    sim_.faults().add("value_read", Fault::failing({0x80004005, "unreadable"}));
    Bytes value_3{3};
    (void)co_await complete(echo->write_value(value_3, WriteOption::with_response));
    const Bytes empty;
    (void)co_await complete(echo->write_value(empty, WriteOption::without_response));
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], Bytes{2});
    EXPECT_FALSE(seen[1]);
    EXPECT_EQ(seen[2], Bytes{});
    // Three deliveries: 2, the error and the empty value, so a failed read reaches the handlers
    // like any other.
    EXPECT_EQ(second, 3u);
    (void)echo->remove_value_changed(*token);
    (void)co_await complete(echo->write_value(value_2, WriteOption::with_response));
    // The last write reaches only the handler that is still registered: seen grows from 3 to 4
    // while second stays at 3.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(second, 3u);
  });
}

TEST_F(SimBleTest, APeripheralOutOfRangeEndsItsLinks) {
  rt_.block_on([&]() -> awaitable<void> {
    auto device = co_await complete(platform_.gatt->device_from_address(0x010203040506));
    std::vector<ConnectionStatus> statuses;
    auto record = [&statuses](const PlatformResult<ConnectionStatus>& s) {
      statuses.push_back(*s);
    };
    (void)(*device)->add_connection_status_changed(record);

    auto adapters = co_await platform_.central->adapters();
    auto peripherals = co_await adapters->front()->peripherals();
    auto& peripheral = peripherals->front();
    const auto connected = co_await peripheral->connect();
    EXPECT_TRUE(connected);
    const auto discovered = co_await peripheral->discover_services();
    EXPECT_TRUE(discovered);
    auto stream = co_await peripheral->notifications();
    auto other_stream = co_await peripheral->notifications();
    const auto characteristic = peripheral->characteristics().front();
    const auto subscribed = co_await peripheral->subscribe(characteristic);
    EXPECT_TRUE(subscribed);
    const Bytes nine{9};
    const auto written =
        co_await peripheral->write(characteristic, nine, WriteOption::with_response);
    EXPECT_TRUE(written);
    auto echoed = co_await stream->recv();
    EXPECT_EQ(echoed->value, Bytes{9});
    EXPECT_EQ(echoed->service_uuid, kService);
    auto echoed_too = co_await other_stream->recv();
    EXPECT_EQ(echoed_too->value, Bytes{9});

    sim_.remove_peripheral("01:02:03:04:05:06");
    // The handler has already run when remove_peripheral returns, and connecting through the
    // central earlier added no entry.
    EXPECT_EQ(statuses, std::vector<ConnectionStatus>{ConnectionStatus::disconnected});
    const auto ended = co_await stream->recv();
    EXPECT_FALSE(ended);
    const auto other_ended = co_await other_stream->recv();
    EXPECT_FALSE(other_ended);
    const auto gone = co_await complete(platform_.gatt->device_from_address(0x010203040506));
    // Out of range is a successful lookup with a null device, not an error.
    EXPECT_EQ(*gone, nullptr);
  });
  // Closed once, though the GATT device and the central's peripheral were both in use.
  EXPECT_EQ(model_->closed, 1);
}

TEST_F(SimBleTest, RadioAndAdapterAreScripted) {
  EXPECT_EQ(*platform_.central->bluetooth_radio_state(), RadioState::on);
  sim_.set_radio(RadioState::off);
  EXPECT_EQ(*platform_.central->bluetooth_radio_state(), RadioState::off);
  sim_.set_radio(std::nullopt);
  // No radio is a valid answer, an empty optional inside a success, unlike the failure scripted
  // next.
  EXPECT_EQ(*platform_.central->bluetooth_radio_state(), std::nullopt);
  sim_.fail_radio({0x80004005, "no radios"});
  EXPECT_FALSE(platform_.central->bluetooth_radio_state());
  sim_.set_adapter_present(false);
  rt_.block_on([&]() -> awaitable<void> {
    auto adapters = co_await platform_.central->adapters();
    EXPECT_TRUE(adapters && adapters->empty());
  });
}

TEST(BlePlatformSelection, SimOnlyWhenAskedFor) {
  int made = 0;
  // Only the number of calls matters here, so the factory can hand back a platform without
  // Bluetooth.
  auto make_sim = [&made] {
    ++made;
    return make_absent_ble_platform();
  };
  ::unsetenv("TAVIO_PLATFORM");
  // The variable is cleared first, so a value inherited from the shell cannot select the
  // simulation here.
  auto real = make_ble_platform(make_sim);
  EXPECT_EQ(made, 0);
  EXPECT_EQ(*real.central->bluetooth_radio_state(), std::nullopt);  // no radio here
  ::setenv("TAVIO_PLATFORM", "sim", 1);
  (void)make_ble_platform(make_sim);
  ::unsetenv("TAVIO_PLATFORM");
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace tavio::platform::ble::sim
