// The BlueZ backend on a fake BlueZ (its own bus, named as the system bus): which backend the
// program picks, the central's adapter, scan and peripherals, and the per-link GATT platform's
// links, notifications, ends and supersession.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/ble/linux/bluez_errors.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/bluez/fake_bluez_world.h"
#include "testing/eventually.h"
#include "testing/session_bus.h"

namespace tavio::platform::ble {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
using testing::bluez::FakeBluezWorld;

// Flattens the nested result into one word to compare: a failed query is "error", a query that
// succeeds without a state is "none", and a state other than on is "off".
std::string radio_text(Central& central) {
  const auto state = central.bluetooth_radio_state();
  if (!state) return "error";
  if (!*state) return "none";
  return **state == RadioState::on ? "on" : "off";
}

const Uuid kServiceUuid = *Uuid::parse("0000ffe0-0000-1000-8000-00805f9b34fb");
const Uuid kWriteUuid = *Uuid::parse("0000ffe1-0000-1000-8000-00805f9b34fb");
const Uuid kNotifyUuid = *Uuid::parse("0000ffe2-0000-1000-8000-00805f9b34fb");
constexpr const char* kGadgetId = "AA:BB:CC:00:11:22";
// The same address as kGadgetId, in the numeric form that device_from_address takes. The two must
// change together, along with the paths spelled out in the tests as dev_AA_BB_CC_00_11_22.
constexpr std::uint64_t kGadgetAddress = 0xAABBCC001122;

// A peripheral with one service: a characteristic to write and one that notifies.
class Gadget final : public sim::PeripheralModel {
 public:
  sim::Advertisement advertisement() const override {
    return {kGadgetId, "Gadget", {kServiceUuid.to_string()}, -61};
  }
  // open() insists on exactly one service with one characteristic per UUID, and the central's test
  // expects two characteristics in all, so an addition here has to be matched there.
  std::vector<sim::ServiceSpec> services() const override {
    return {{kServiceUuid,
             {{kWriteUuid, property::kWrite | property::kWriteWithoutResponse},
              {kNotifyUuid, property::kNotify}}}};
  }
  // Keeps the port so that a test can later act as the peripheral through notify() and end().
  void link_opened(std::shared_ptr<sim::LinkPort> port) override {
    std::lock_guard lock(mu_);
    port_ = std::move(port);
  }
  awaitable<PlatformResult<GattStatus>> on_write(Uuid characteristic, Bytes value,
                                                 WriteOption option) override {
    // Nothing is awaited after the lock is taken, so the coroutine cannot suspend while it holds
    // the mutex.
    std::lock_guard lock(mu_);
    writes_.push_back({characteristic, std::move(value), option});
    co_return GattStatus::success;
  }
  // Once the port is dropped, notify() and end() do nothing until another link opens.
  void link_closed() override {
    std::lock_guard lock(mu_);
    port_.reset();
  }

  void notify(Bytes value) {
    std::shared_ptr<sim::LinkPort> port;
    {
      // The port is copied under the lock but called outside it: a call that led back to
      // link_closed() on the same thread would otherwise block on mu_, which is not recursive.
      std::lock_guard lock(mu_);
      port = port_;
    }
    if (port) port->notify(kNotifyUuid, std::move(value));
  }
  // Ends the link from the peripheral's side, with the same copy-then-call order as notify().
  void end(sim::LinkEnd how) {
    std::shared_ptr<sim::LinkPort> port;
    {
      std::lock_guard lock(mu_);
      port = port_;
    }
    if (port) port->end(how);
  }
  struct Write {
    Uuid characteristic;
    Bytes value;
    WriteOption option;
  };
  // Returns a copy, so the caller can inspect the writes without holding the lock.
  std::vector<Write> writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<sim::LinkPort> port_;
  std::vector<Write> writes_;
};

// Gives each test its own runtime, fake BlueZ and gadget. The gadget is not registered here,
// because some tests need BlueZ not to know it at first.
class BluezBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto world = FakeBluezWorld::start(rt_);
    // Skipping here also keeps the test body from running, which matters because bluez() and
    // platform() dereference world_ without a check.
    if (!world) GTEST_SKIP() << world.error();
    world_ = std::move(*world);
    gadget_ = std::make_shared<Gadget>();
  }
  testing::bluez::FakeBluez& bluez() { return *world_->bluez; }
  BlePlatform& platform() { return world_->platform; }

  // The device's link, services resolved, and its two characteristics.
  struct Opened {
    std::shared_ptr<BleDevice> device;
    std::shared_ptr<GattCharacteristic> write;
    std::shared_ptr<GattCharacteristic> notify;
  };
  // Walks the whole path a client takes: device by address, services read uncached, then each
  // characteristic by UUID from what was just resolved. A shortfall at any step gives nullopt, so
  // a test that gets a value can use all three pointers.
  awaitable<std::optional<Opened>> open() {
    auto device = co_await complete(platform().gatt->device_from_address(kGadgetAddress));
    // Two outcomes are turned away here: an error, and a success holding a null device, which is
    // the answer for an address BlueZ does not know.
    if (!device || !*device) co_return std::nullopt;
    auto services = co_await complete((*device)->gatt_services(CacheMode::uncached));
    if (!services || !services->services || services->services->size() != 1) co_return std::nullopt;
    auto& service = services->services->front();
    auto write =
        co_await complete(service->characteristics_for_uuid(kWriteUuid, CacheMode::cached));
    auto notify =
        co_await complete(service->characteristics_for_uuid(kNotifyUuid, CacheMode::cached));
    if (!write || !notify || write->characteristics->size() != 1 ||
        notify->characteristics->size() != 1) {
      co_return std::nullopt;
    }
    co_return Opened{*device, write->characteristics->front(), notify->characteristics->front()};
  }

  // Declared first so that it is destroyed last: world_ is started on this runtime and must be
  // gone before it.
  runtime::Runtime rt_{runtime::Runtime::Options{.worker_threads = 2}};
  std::unique_ptr<FakeBluezWorld> world_;
  std::shared_ptr<Gadget> gadget_;
};

TEST_F(BluezBackendTest, TheProgramPicksBluezOnlyWhereItsServiceIsOnTheSystemBus) {
  // The world chose through DBUS_SYSTEM_BUS_ADDRESS: BlueZ's adapter, powered.
  EXPECT_EQ(radio_text(*platform().central), "on");
  // The change reaches the central asynchronously, so the new state is polled for rather than read
  // once.
  bluez().set_powered(false);
  EXPECT_TRUE(testing::eventually([&] { return radio_text(*platform().central) == "off"; }));

  // Two ways of having no BlueZ are tried: a running bus without the service, and an address where
  // no bus can be reached.
  auto empty = testing::bluez::PrivateBus::start();
  ASSERT_TRUE(empty) << empty.error();
  for (const std::string& address : {(*empty)->address(), std::string("unix:path=/nonexistent")}) {
    // Has to be set before make_ble_platform runs, since the choice of backend is made from this
    // variable.
    testing::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", address);
    auto absent = make_ble_platform(nullptr);
    // The program still gets a working central in both cases: it reports no radio and an empty
    // adapter list, not an error.
    EXPECT_EQ(radio_text(*absent.central), "none") << address;
    const auto adapters = rt_.block_on(absent.central->adapters());
    EXPECT_TRUE(adapters && adapters->empty());
  }
}

// Follows one event stream through a first discovery, a repeat sighting and a power loss, so the
// order of the steps decides which event each recv() is expected to return.
TEST_F(BluezBackendTest, ScanReportsDevicesWithTheirAdvertisementAndPowerChanges) {
  bluez().add_peripheral(gadget_);
  rt_.block_on([&]() -> awaitable<void> {
    auto adapters = co_await platform().central->adapters();
    EXPECT_TRUE(adapters && adapters->size() == 1u);
    // The ASSERT_ macros contain a plain return, which a coroutine does not allow. Checks in these
    // coroutines are therefore EXPECT_ followed by an early co_return wherever later lines would
    // dereference the value.
    if (!adapters || adapters->empty()) co_return;
    auto adapter = adapters->front();
    // Taken before the scan starts, so that the discovery event cannot slip by unheard.
    auto events = co_await adapter->events();
    EXPECT_TRUE(events);
    if (!events) co_return;
    auto none = co_await adapter->peripherals();
    EXPECT_TRUE(none && none->empty());  // not seen before the scan

    const auto scanning = co_await adapter->start_scan();
    EXPECT_TRUE(scanning);
    auto found = co_await runtime::timeout(5s, events->recv());
    // There are two layers to test: the outer one is empty when the five seconds run out, the
    // inner one when the stream has ended.
    EXPECT_TRUE(found && *found);
    if (!found || !*found) co_return;
    EXPECT_EQ((**found).kind, CentralEvent::Kind::device_discovered);
    EXPECT_EQ((**found).id, kGadgetId);
    auto peripherals = co_await adapter->peripherals();
    EXPECT_TRUE(peripherals && peripherals->size() == 1u);
    if (!peripherals || peripherals->empty()) co_return;
    auto properties = co_await peripherals->front()->properties();
    EXPECT_TRUE(properties && *properties);
    if (properties && *properties) {
      EXPECT_EQ((**properties).local_name, "Gadget");
      EXPECT_EQ((**properties).services, std::vector<std::string>{kServiceUuid.to_string()});
      EXPECT_EQ((**properties).rssi, std::optional<std::int16_t>(-61));
    }
    const auto stopped = co_await adapter->stop_scan();
    EXPECT_TRUE(stopped);

    // A device already known shows up again as an update when the next scan hears it.
    const auto again = co_await adapter->start_scan();
    EXPECT_TRUE(again);
    auto updated = co_await runtime::timeout(5s, events->recv());
    EXPECT_TRUE(updated && *updated && (**updated).kind == CentralEvent::Kind::device_updated);

    // The second scan is still running at this point, and the very next event must be the power
    // loss.
    bluez().set_powered(false);
    auto off = co_await runtime::timeout(5s, events->recv());
    EXPECT_TRUE(off && *off && (**off).kind == CentralEvent::Kind::powered_off);
    const auto refused = co_await adapter->start_scan();
    EXPECT_FALSE(refused);
    if (!refused) {
      // The D-Bus error is mapped to a general code, while its name and text survive in the
      // message, joined by a colon.
      EXPECT_EQ(refused.error().code, codes::kIllegalStateChange);
      EXPECT_EQ(refused.error().message, "org.bluez.Error.NotReady: Resource Not Ready");
    }
  });
  // The scan must have asked for the low-energy transport alone, not for classic Bluetooth devices
  // as well.
  EXPECT_EQ(bluez().discovery_transport(), "le");
}

TEST_F(BluezBackendTest, AGattLinkWritesNotifiesAndEndsWithItsConnection) {
  rt_.block_on([&]() -> awaitable<void> {
    // BlueZ has never seen it: no device, not an error.
    auto unknown = co_await complete(platform().gatt->device_from_address(kGadgetAddress));
    EXPECT_TRUE(unknown && !*unknown);
  });
  // Makes the device known without a scan, so that opening by address now finds it.
  ASSERT_TRUE(world_->add_known_peripheral(gadget_));

  // These live outside the coroutine because the handlers keep references to them and the checks
  // after block_on read them. The mutex is needed as handlers may run on another thread than the
  // test.
  std::vector<std::string> statuses;
  std::vector<Bytes> values;
  std::mutex mu;
  rt_.block_on([&]() -> awaitable<void> {
    auto opened = co_await open();
    EXPECT_TRUE(opened);
    if (!opened) co_return;
    EXPECT_EQ(opened->device->connection_status(), ConnectionStatus::connected);
    const auto name = opened->device->name();
    EXPECT_TRUE(name && *name == std::optional<std::string>("Gadget"));
    EXPECT_EQ(opened->notify->properties(), property::kNotify);
    const auto status_token = opened->device->add_connection_status_changed(
        [&](const PlatformResult<ConnectionStatus>& s) {
          std::lock_guard lock(mu);
          // Errors and other statuses are recorded too, so the final comparison with a single
          // "down" also catches stray or repeated calls.
          statuses.push_back(s && *s == ConnectionStatus::disconnected ? "down" : "other");
        });
    EXPECT_TRUE(status_token);
    const auto value_token = opened->notify->add_value_changed([&](const PlatformResult<Bytes>& v) {
      std::lock_guard lock(mu);
      if (v) values.push_back(*v);
    });
    EXPECT_TRUE(value_token);

    const auto before = co_await complete(opened->notify->read_cccd());
    EXPECT_TRUE(before && before->value == CccdValue::none);
    // Turns notifications on; the reads on either side show that the reported value goes from none
    // to notify with it.
    const auto on = co_await complete(opened->notify->write_cccd(CccdValue::notify));
    EXPECT_EQ(on, PlatformResult<GattStatus>(GattStatus::success));
    const auto after = co_await complete(opened->notify->read_cccd());
    EXPECT_TRUE(after && after->value == CccdValue::notify);

    Bytes first{1, 2, 3};
    Bytes second{4};
    const auto with =
        co_await complete(opened->write->write_value(std::move(first), WriteOption::with_response));
    const auto without = co_await complete(
        opened->write->write_value(std::move(second), WriteOption::without_response));
    EXPECT_EQ(with, PlatformResult<GattStatus>(GattStatus::success));
    EXPECT_EQ(without, PlatformResult<GattStatus>(GattStatus::success));

    gadget_->notify({9, 9});
    gadget_->notify({9, 9});  // the same value twice is two notifications
    // Both values must have arrived before the link is ended, or the end could overtake them.
    EXPECT_TRUE(testing::eventually([&] {
      std::lock_guard lock(mu);
      return values.size() == 2u;
    }));
    gadget_->end(sim::LinkEnd::disconnected);
    EXPECT_TRUE(testing::eventually([&] {
      std::lock_guard lock(mu);
      return statuses.size() == 1u;
    }));
    EXPECT_EQ(opened->device->connection_status(), ConnectionStatus::disconnected);
    Bytes third{5};
    // On an ended link the write fails as an error with the unreachable code, not as a GATT
    // status.
    const auto late =
        co_await complete(opened->write->write_value(std::move(third), WriteOption::with_response));
    EXPECT_FALSE(late);
    if (!late) {
      EXPECT_EQ(late.error().code, codes::kDeviceUnreachable);
    }
    (void)opened->device->close();
  });
  EXPECT_EQ(statuses, std::vector<std::string>(1, "down"));
  EXPECT_EQ(values, (std::vector<Bytes>{{9, 9}, {9, 9}}));
  const auto writes = gadget_->writes();
  // Only {1, 2, 3} and {4} reached the gadget; the late {5} would have made this three.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].value, (Bytes{1, 2, 3}));
  EXPECT_EQ(writes[0].option, WriteOption::with_response);
  EXPECT_EQ(writes[1].option, WriteOption::without_response);
  // The link was already down: closing it sends nothing.
  EXPECT_EQ(bluez().count("Disconnect"), 0u);
}

// Signals from another bus client must leave the link up, while the same news from the fake BlueZ
// must end it exactly once.
TEST_F(BluezBackendTest, OnlyBluezItselfCanEndALinkOrNotify) {
  ASSERT_TRUE(world_->add_known_peripheral(gadget_));
  std::atomic<int> downs{0};
  std::atomic<int> values{0};
  rt_.block_on([&]() -> awaitable<void> {
    auto opened = co_await open();
    EXPECT_TRUE(opened);
    if (!opened) co_return;
    (void)opened->device->add_connection_status_changed(
        [&](const PlatformResult<ConnectionStatus>&) { ++downs; });
    (void)opened->notify->add_value_changed([&](const PlatformResult<Bytes>&) { ++values; });
    const auto on = co_await complete(opened->notify->write_cccd(CccdValue::notify));
    EXPECT_TRUE(on);

    // Another client of the bus sends what BlueZ would send when the link drops, both to
    // everyone and straight to the backend's connection.
    auto spoofer = testing::BusConnection::open(world_->bus->address());
    EXPECT_TRUE(spoofer);
    if (!spoofer) co_return;
    const std::string device = "/org/bluez/hci0/dev_AA_BB_CC_00_11_22";
    // The backend's own bus name, taken from the latest call the fake received. It has to be read
    // after open() and write_cccd(), which make the backend that caller.
    const std::string backend = bluez().last_caller();
    // A null destination broadcasts the signal. Naming the connection delivers it directly,
    // whatever match rules the backend has set, so the sender must be checked on receipt as well.
    for (const char* destination : {static_cast<const char*>(nullptr), backend.c_str()}) {
      GVariantBuilder gone;
      // g_variant_new consumes the builder, so each pass has to initialise it afresh.
      g_variant_builder_init(&gone, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&gone, "{sv}", "Connected", g_variant_new_boolean(FALSE));
      g_dbus_connection_emit_signal(
          spoofer->get(), destination, device.c_str(), "org.freedesktop.DBus.Properties",
          "PropertiesChanged", g_variant_new("(sa{sv}as)", "org.bluez.Device1", &gone, nullptr),
          nullptr);
      // The ^as format reads a string array up to its null entry. This second signal claims that
      // the device object itself is gone, another way for a link to end.
      const std::array<const char*, 2> removed{"org.bluez.Device1", nullptr};
      g_dbus_connection_emit_signal(
          spoofer->get(), destination, "/", "org.freedesktop.DBus.ObjectManager",
          "InterfacesRemoved", g_variant_new("(o^as)", device.c_str(), removed.data()), nullptr);
    }
    // Pushes the queued signals out before the wait begins; otherwise part of the pause could pass
    // with nothing sent.
    g_dbus_connection_flush_sync(spoofer->get(), nullptr, nullptr);
    // That nothing happens cannot be polled for, so a fixed pause gives the backend time to
    // receive the signals before the status is read.
    co_await runtime::sleep(300ms);
    EXPECT_EQ(opened->device->connection_status(), ConnectionStatus::connected);
    gadget_->notify({1});
    gadget_->end(sim::LinkEnd::disconnected);
    EXPECT_TRUE(testing::eventually([&] { return downs == 1; }));
  });
  EXPECT_EQ(downs, 1);
  // The value was sent ahead of the disconnection, so this count relies on its being delivered
  // before the status change.
  EXPECT_EQ(values, 1);
}

TEST_F(BluezBackendTest, BluezLeavingTheBusEndsItsLinksAndItsReturnIsFollowed) {
  ASSERT_TRUE(world_->add_known_peripheral(gadget_));
  std::atomic<int> downs{0};
  rt_.block_on([&]() -> awaitable<void> {
    auto opened = co_await open();
    EXPECT_TRUE(opened);
    if (!opened) co_return;
    (void)opened->device->add_connection_status_changed(
        [&](const PlatformResult<ConnectionStatus>&) { ++downs; });
    // No device signal announces this end: the backend has to conclude from the service's
    // departure that its links are over and its adapter is gone.
    bluez().leave_bus();
    EXPECT_TRUE(testing::eventually([&] { return downs == 1; }));
    EXPECT_EQ(radio_text(*platform().central), "none");

    bluez().rejoin_bus();
    // The adapter's return shows that the objects have been read again, so the device is looked up
    // only after this.
    EXPECT_TRUE(testing::eventually([&] { return radio_text(*platform().central) == "on"; }));
    // Its objects are read again: the device is there, its link still up on the daemon's side.
    auto again = co_await complete(platform().gatt->device_from_address(kGadgetAddress));
    EXPECT_TRUE(again && *again);
    if (again && *again) {
      EXPECT_EQ((*again)->connection_status(), ConnectionStatus::connected);
    }
  });
  // The old link stays ended: neither the return of BlueZ nor the new opening calls its handler a
  // second time.
  EXPECT_EQ(downs, 1);
}

TEST_F(BluezBackendTest, AnOpeningGivenUpOnIsDisconnected) {
  ASSERT_TRUE(world_->add_known_peripheral(gadget_));
  // Leaves the next Connect unanswered, so the opening below is still in progress when its 300 ms
  // run out.
  bluez().hang_next("Connect");
  rt_.block_on([&]() -> awaitable<void> {
    auto abandoned = co_await runtime::timeout(
        300ms, complete(platform().gatt->device_from_address(kGadgetAddress)));
    EXPECT_FALSE(abandoned);
  });
  // A Connect whose waiter has gone could still succeed later and leave the device connected with
  // no owner, hence the Disconnect. It is sent in the background, so the test polls for it.
  EXPECT_TRUE(testing::eventually([&] { return bluez().count("Disconnect") == 1u; }));
  // A link that is up is never undone by it.
  rt_.block_on([&]() -> awaitable<void> {
    auto opened = co_await open();
    EXPECT_TRUE(opened);
    // Leaves time for a late Disconnect from the abandoned opening to show itself; the count below
    // must still be the earlier one.
    co_await runtime::sleep(200ms);
  });
  EXPECT_TRUE(bluez().connected(kGadgetId));
  EXPECT_EQ(bluez().count("Disconnect"), 1u);
}

// Opens the same device twice. Closing the older link must leave the shared connection and
// subscription alone, while closing the newer one must release both.
TEST_F(BluezBackendTest, OnlyTheNewestLinkOfADeviceStopsNotificationsAndDisconnects) {
  ASSERT_TRUE(world_->add_known_peripheral(gadget_));
  rt_.block_on([&]() -> awaitable<void> {
    auto old_link = co_await open();
    EXPECT_TRUE(old_link);
    if (!old_link) co_return;
    const auto on = co_await complete(old_link->notify->write_cccd(CccdValue::notify));
    EXPECT_TRUE(on);
    auto new_link = co_await open();
    EXPECT_TRUE(new_link);
    if (!new_link) co_return;
    (void)old_link->device->close();
    // The close may do its work after returning, so the zero counts below mean something only
    // after a pause.
    co_await runtime::sleep(200ms);
    EXPECT_TRUE(bluez().connected(kGadgetId));
    EXPECT_EQ(bluez().count("Disconnect"), 0u);
    EXPECT_EQ(bluez().count("StopNotify"), 0u);
    EXPECT_EQ(bluez().count("Connect"), 1u);  // the device was up: no second Connect

    // The newest link subscribes (the daemon has the subscription already) and lets go.
    const auto renewed = co_await complete(new_link->notify->write_cccd(CccdValue::notify));
    EXPECT_TRUE(renewed);
    (void)new_link->device->close();
  });
  EXPECT_TRUE(testing::eventually([&] { return !bluez().connected(kGadgetId); }));
  const auto calls = bluez().calls();
  // Guards the index size() - 2, which would wrap around with fewer than two calls.
  ASSERT_GE(calls.size(), 2u);
  // The order matters: notifications are stopped while the device is still connected, and
  // Disconnect is the last call.
  EXPECT_TRUE(calls[calls.size() - 2].starts_with("StopNotify char"));
  EXPECT_EQ(calls.back(), "Disconnect dev_AA_BB_CC_00_11_22");
}

TEST_F(BluezBackendTest, TheCentralsLinkHasNoPresetsAndDisconnectStopsItsSubscriptions) {
  ASSERT_TRUE(world_->add_known_peripheral(gadget_));
  rt_.block_on([&]() -> awaitable<void> {
    auto adapters = co_await platform().central->adapters();
    if (!adapters || adapters->empty()) co_return;
    auto peripherals = co_await adapters->front()->peripherals();
    EXPECT_TRUE(peripherals && peripherals->size() == 1u);
    if (!peripherals || peripherals->empty()) co_return;
    auto peripheral = peripherals->front();
    const auto connected = co_await peripheral->connect();
    EXPECT_TRUE(connected);
    // Has to come before characteristics(), which takes no round trip and returns what discovery
    // found.
    const auto discovered = co_await peripheral->discover_services();
    EXPECT_TRUE(discovered);
    const auto found = peripheral->characteristics();
    EXPECT_EQ(found.size(), 2u);
    // Opened before subscribing, so that the first notification already has a stream to land in.
    auto stream = co_await peripheral->notifications();
    EXPECT_TRUE(stream);
    if (!stream || found.size() != 2u) co_return;
    // The order of the two characteristics is not assumed: if found[0] is not the wanted one,
    // found[1] must be, which the size check above makes valid to read.
    const auto notify = found[0].uuid == kNotifyUuid ? found[0] : found[1];
    const auto write = found[0].uuid == kWriteUuid ? found[0] : found[1];
    const auto subscribed = co_await peripheral->subscribe(notify);
    EXPECT_TRUE(subscribed);
    Bytes command{7};
    const auto written =
        co_await peripheral->write(write, std::move(command), WriteOption::with_response);
    EXPECT_TRUE(written);
    gadget_->notify({8});
    auto item = co_await runtime::timeout(5s, stream->recv());
    EXPECT_TRUE(item && *item);
    if (item && *item) {
      EXPECT_EQ((**item).uuid, kNotifyUuid);
      EXPECT_EQ((**item).service_uuid, kServiceUuid);
      EXPECT_EQ((**item).value, Bytes{8});
    }
    // BlueZ offers no presets here, so the call must fail with the not-implemented code and not
    // pretend to succeed.
    const auto preset = co_await peripheral->apply_preset(ConnectionPreset::throughput_optimized);
    EXPECT_FALSE(preset);
    if (!preset) {
      EXPECT_EQ(preset.error().code, codes::kNotImplemented);
    }
    const auto parameters = co_await peripheral->connection_parameters();
    EXPECT_FALSE(parameters);

    // No unsubscribe comes first: disconnect() itself has to stop the subscription made above, as
    // the last two recorded calls show.
    const auto disconnected = co_await peripheral->disconnect();
    EXPECT_TRUE(disconnected);
    // The stream ends with the link.
    auto end = co_await runtime::timeout(5s, stream->recv());
    // The outer value must be present and the inner one empty: the stream really ended, rather
    // than the wait timing out.
    EXPECT_TRUE(end && !*end);
  });
  const auto calls = bluez().calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_TRUE(calls[calls.size() - 2].starts_with("StopNotify char"));
  EXPECT_EQ(calls.back(), "Disconnect dev_AA_BB_CC_00_11_22");
  EXPECT_FALSE(bluez().connected(kGadgetId));
}

}  // namespace
}  // namespace tavio::platform::ble
