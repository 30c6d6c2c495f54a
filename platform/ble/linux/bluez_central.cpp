/*
 * Answers the Bluetooth LE central interface from the bus's picture of BlueZ's objects and turns
 * actions into D-Bus calls. The central hands out adapters and they hand out peripherals; both
 * keep the handles they made, so a peripheral's state outlives one listing. News comes back
 * through bus listeners, which feed an adapter's event channel and a peripheral's notification
 * streams. A caller connects, discovers services, and then subscribes or writes, since those find
 * their object path in what discovery stored. The mutexes guard the stored handles, paths and
 * streams and are released before a co_await.
 */
#include "platform/ble/linux/bluez_central.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "platform/ble/linux/bluez_connect.h"

namespace tavio::platform::ble::bluez {

namespace {

using namespace std::chrono_literals;

constexpr auto kCallTimeout = 30s;
// connect_device grants this to the Connect call and then again to the wait for services, so one
// connect can take up to about 60 seconds.
constexpr auto kConnectLimit = 30s;

// The list holds the names of what changed, not the values; callers read the new state from the
// bus.
bool mentions(const BusChange& change, std::string_view property) {
  return std::ranges::find(change.properties, property) != change.properties.end();
}

// Also the answer for a characteristic that the last discovery did not list, not just for a link
// that is down.
PlatformError not_connected() { return {codes::kDeviceUnreachable, "Peripheral not connected"}; }

PlatformError no_presets() {
  return {codes::kNotImplemented,
          "Connection parameters cannot be chosen by a central through BlueZ."};
}

// One device as its adapter hands it out. It keeps no copy of name, RSSI or connection state and
// asks the bus each time; what it does own is the last discovery, the paths it subscribed and the
// open notification streams.
class BluezPeripheral final : public Peripheral,
                              public std::enable_shared_from_this<BluezPeripheral> {
 public:
  BluezPeripheral(std::shared_ptr<BluezBus> bus, DeviceState device)
      : bus_(std::move(bus)), path_(std::move(device.path)), address_(std::move(device.address)) {}

  // Removes the callback set up by start(). The bus pointer is a member, so the bus is still alive
  // here.
  ~BluezPeripheral() override { bus_->unlisten(listener_); }

  // Separate from the constructor because weak_from_this() gives an empty pointer until a
  // shared_ptr owns the object; call it once, right after make_shared.
  void start() {
    // The callback holds the peripheral weakly: a strong pointer would keep it alive through its
    // own listener, and the destructor that removes the listener would not run.
    std::weak_ptr<BluezPeripheral> weak = weak_from_this();
    listener_ = bus_->listen([weak](const BusChange& change) {
      if (auto self = weak.lock()) self->on_change(change);
    });
  }

  std::string id() const override { return address_; }

  Async<std::optional<PeripheralProperties>> properties() override {
    const auto device = bus_->device(path_);
    // A device the bus no longer has is an empty result, not an error.
    if (!device) co_return std::optional<PeripheralProperties>{};
    co_return PeripheralProperties{device->name, device->uuids, device->rssi};
  }

  Async<void> connect() override { co_return co_await connect_device(bus_, path_, kConnectLimit); }

  Async<bool> is_connected() override {
    const auto device = bus_->device(path_);
    co_return device && device->connected;
  }

  Async<void> disconnect() override {
    std::set<std::string> subscribed;
    {
      std::lock_guard lock(mu_);
      // Taking the set in one step leaves the member empty, so a second disconnect does not stop
      // the same subscriptions again, and the loop below can suspend without holding the lock.
      subscribed.swap(subscribed_);
    }
    for (const auto& path : subscribed) {
      auto stopped = co_await call_void(*bus_, path, kGattCharacteristicInterface, "StopNotify",
                                        Variant(), kCallTimeout);
      (void)stopped;  // the disconnect ends every subscription anyway
    }
    co_return co_await call_void(*bus_, path_, kDeviceInterface, "Disconnect", Variant(),
                                 kCallTimeout);
  }

  // Builds the list that characteristics(), subscribe() and write() work from, out of objects the
  // bus already has; it makes no D-Bus call. connect() returns after services are resolved, so the
  // list is meant to be taken after it.
  Async<void> discover_services() override {
    const auto device = bus_->device(path_);
    if (!device || !device->connected) co_return std::unexpected(not_connected());
    std::vector<Found> found;
    for (const auto& service : bus_->services(path_)) {
      for (const auto& c : bus_->characteristics(service.path)) {
        // The object path is kept beside the public info because callers name a characteristic by
        // its UUIDs while BlueZ wants the path.
        found.push_back({{c.uuid, service.uuid, c.properties}, c.path});
      }
    }
    std::lock_guard lock(mu_);
    // Replaces the earlier discovery as a whole. It is not cleared when the link ends, so
    // characteristics() goes on giving the last list.
    found_ = std::move(found);
    co_return PlatformResult<void>{};
  }

  std::vector<CharacteristicInfo> characteristics() const override {
    std::lock_guard lock(mu_);
    std::vector<CharacteristicInfo> out;
    for (const auto& f : found_) out.push_back(f.info);
    return out;
  }

  Async<void> subscribe(const CharacteristicInfo& characteristic) override {
    co_return co_await set_notify(characteristic, true);
  }

  Async<void> unsubscribe(const CharacteristicInfo& characteristic) override {
    co_return co_await set_notify(characteristic, false);
  }

  Async<void> write(const CharacteristicInfo& characteristic, Bytes value,
                    WriteOption option) override {
    const auto path = path_of(characteristic);
    if (!path) co_return std::unexpected(not_connected());
    // WriteValue takes the bytes and a dictionary of options; "request" asks for a write the peer
    // acknowledges, "command" for one it does not.
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(
        &options, "{sv}", "type",
        g_variant_new_string(option == WriteOption::with_response ? "request" : "command"));
    // Copies the bytes into the variant, so the message does not depend on the buffer of value.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(),
                                                sizeof(std::uint8_t));
    // The "@ay" part takes the finished array as it is, while "a{sv}" takes the builder and closes
    // it.
    Variant args(g_variant_new("(@aya{sv})", bytes, &options));
    co_return co_await call_void(*bus_, *path, kGattCharacteristicInterface, "WriteValue",
                                 std::move(args), kCallTimeout);
  }

  Async<runtime::mpsc::Receiver<Notification>> notifications() override {
    const auto device = bus_->device(path_);
    if (!device || !device->connected) co_return std::unexpected(not_connected());
    // Each call opens a separate stream, and a value is sent to all that are open. The receiver
    // covers every discovered characteristic; its items carry both UUIDs to tell them apart.
    auto [sender, receiver] = runtime::mpsc::unbounded_channel<Notification>();
    std::lock_guard lock(mu_);
    streams_.push_back(std::move(sender));
    co_return std::move(receiver);
  }

  Async<void> apply_preset(ConnectionPreset) override { co_return std::unexpected(no_presets()); }

  Async<std::optional<ConnectionParameters>> connection_parameters() override {
    co_return std::unexpected(no_presets());
  }

 private:
  struct Found {
    CharacteristicInfo info;
    std::string path;
  };

  // Matches on both UUIDs, since the same characteristic UUID can occur in two services. If a pair
  // occurs twice, the first in discovery order is taken.
  std::optional<std::string> path_of(const CharacteristicInfo& characteristic) const {
    std::lock_guard lock(mu_);
    for (const auto& f : found_) {
      if (f.info.uuid == characteristic.uuid &&
          f.info.service_uuid == characteristic.service_uuid) {
        return f.path;
      }
    }
    return std::nullopt;
  }

  Async<void> set_notify(const CharacteristicInfo& characteristic, bool on) {
    const auto path = path_of(characteristic);
    if (!path) co_return std::unexpected(not_connected());
    {
      // BlueZ refuses a second StartNotify from the same client; the subscription is there.
      std::lock_guard lock(mu_);
      if (on && subscribed_.contains(*path)) co_return PlatformResult<void>{};
    }
    // Called with the lock released: the coroutine may resume much later or on another thread, and
    // a std::mutex has to be unlocked by the thread that locked it.
    auto done = co_await call_void(*bus_, *path, kGattCharacteristicInterface,
                                   on ? "StartNotify" : "StopNotify", Variant(), kCallTimeout);
    // A refused call leaves the record as it was, so a failed subscribe can be tried again.
    if (!done) co_return done;
    std::lock_guard lock(mu_);
    if (on) {
      subscribed_.insert(*path);
    } else {
      subscribed_.erase(*path);
    }
    co_return PlatformResult<void>{};
  }

  // Bus listener with two jobs: a value change is passed on to the streams, and a change of the
  // device itself is checked for the end of the link.
  void on_change(const BusChange& change) {
    if (change.kind == BusChange::Kind::value) {
      // The slash keeps devices with a common prefix apart: for a path ending in dev_1,
      // dev_1/service1/char2 passes and dev_12/service1/char2 does not.
      if (!change.path.starts_with(path_ + "/")) return;
      std::vector<runtime::mpsc::Sender<Notification>> streams;
      Notification notification;
      {
        std::lock_guard lock(mu_);
        bool known = false;
        for (const auto& f : found_) {
          if (f.path == change.path) {
            notification.uuid = f.info.uuid;
            notification.service_uuid = f.info.service_uuid;
            known = true;
          }
        }
        // Values of characteristics that discovery has not listed are dropped, as there are no
        // UUIDs to label them with.
        if (!known) return;
        // The senders are copied so that sending happens without the lock.
        streams = streams_;
      }
      notification.value = change.value;
      for (auto& stream : streams) (void)stream.try_send(notification);
      return;
    }
    if (change.path != path_ || change.interface != kDeviceInterface) return;
    const auto device = bus_->device(path_);
    // A change that names "Connected" also arrives when the link comes up, so the bus is asked for
    // the current state before anything is torn down.
    const bool ended = change.kind == BusChange::Kind::removed ||
                       (mentions(change, "Connected") && (!device || !device->connected));
    if (!ended) return;
    // The link is gone: its streams end and its subscriptions with it.
    std::lock_guard lock(mu_);
    streams_.clear();
    subscribed_.clear();
  }

  const std::shared_ptr<BluezBus> bus_;
  const std::string path_;
  const std::string address_;
  std::uint64_t listener_ = 0;
  mutable std::mutex mu_;
  std::vector<Found> found_;
  std::set<std::string> subscribed_;
  std::vector<runtime::mpsc::Sender<Notification>> streams_;
};

// One BlueZ adapter: its event feeds, its scan and the peripherals seen under its path.
class BluezAdapter final : public Adapter {
 public:
  BluezAdapter(std::shared_ptr<BluezBus> bus, std::string path)
      : bus_(std::move(bus)), path_(std::move(path)) {}

  Async<runtime::mpsc::Receiver<CentralEvent>> events() override {
    auto [sender, receiver] = runtime::mpsc::unbounded_channel<CentralEvent>();
    auto state = std::make_shared<EventFeed>(EventFeed{bus_.get(), path_, std::move(sender), 0});
    // The feed stops listening once its receiver is gone.
    state->id = bus_->listen([state](const BusChange& change) { state->on_change(change); });
    co_return std::move(receiver);
  }

  Async<void> start_scan() override {
    GVariantBuilder filter;
    g_variant_builder_init(&filter, G_VARIANT_TYPE("a{sv}"));
    // Set before discovery starts, so that the scan is limited to LE from its beginning; if the
    // filter is refused, no scan is started.
    g_variant_builder_add(&filter, "{sv}", "Transport", g_variant_new_string("le"));
    Variant args(g_variant_new("(a{sv})", &filter));
    auto filtered = co_await call_void(*bus_, path_, kAdapterInterface, "SetDiscoveryFilter",
                                       std::move(args), kCallTimeout);
    if (!filtered) co_return filtered;
    auto reply =
        co_await bus_->call(path_, kAdapterInterface, "StartDiscovery", Variant(), kCallTimeout);
    // Already discovering for this client: the scan runs.
    if (!reply && reply.error().name != "org.bluez.Error.InProgress") {
      co_return std::unexpected(platform_error(reply.error()));
    }
    co_return PlatformResult<void>{};
  }

  Async<void> stop_scan() override {
    co_return co_await call_void(*bus_, path_, kAdapterInterface, "StopDiscovery", Variant(),
                                 kCallTimeout);
  }

  Async<std::vector<std::shared_ptr<Peripheral>>> peripherals() override {
    std::vector<std::shared_ptr<Peripheral>> out;
    std::lock_guard lock(mu_);
    for (auto& device : bus_->devices(path_)) {
      // The path is read for the key before the device is moved into the new peripheral below. A
      // missing key gives a null handle, which marks a device seen for the first time.
      auto& handle = handles_[device.path];
      if (!handle) {
        handle = std::make_shared<BluezPeripheral>(bus_, std::move(device));
        handle->start();
      }
      out.push_back(handle);
    }
    co_return out;
  }

 private:
  // State of one events() receiver, owned by the callback registered on the bus. The bus is a
  // plain pointer because a shared one, held from the bus's own listener, would keep the bus alive
  // through itself.
  struct EventFeed {
    BluezBus* bus;
    std::string adapter;
    runtime::mpsc::Sender<CentralEvent> sender;
    std::uint64_t id;

    // Turns one change into at most one event. The order of the tests decides: a change naming
    // both "Connected" and "RSSI" is reported as connected or disconnected, not as an update.
    void on_change(const BusChange& change) {
      std::optional<CentralEvent> event;
      if (change.interface == kAdapterInterface && change.path == adapter &&
          change.kind == BusChange::Kind::changed && mentions(change, "Powered")) {
        const auto state = bus->adapter(adapter);
        // An adapter the bus no longer has counts as powered off.
        const bool on = state && state->powered;
        event =
            CentralEvent{on ? CentralEvent::Kind::powered_on : CentralEvent::Kind::powered_off, ""};
      } else if (change.interface == kDeviceInterface && change.kind != BusChange::Kind::removed) {
        const auto device = bus->device(change.path);
        // The bus reports devices of all adapters; those of another adapter are left to that
        // adapter's feeds.
        if (!device || device->adapter != adapter) return;
        if (change.kind == BusChange::Kind::added) {
          event = CentralEvent{CentralEvent::Kind::device_discovered, device->address};
        } else if (mentions(change, "Connected")) {
          event = CentralEvent{device->connected ? CentralEvent::Kind::device_connected
                                                 : CentralEvent::Kind::device_disconnected,
                               device->address};
        } else if (mentions(change, "RSSI") || mentions(change, "Name") ||
                   mentions(change, "UUIDs") || mentions(change, "ManufacturerData") ||
                   mentions(change, "ServiceData")) {
          event = CentralEvent{CentralEvent::Kind::device_updated, device->address};
        }
      }
      if (!event) return;
      // A failed send means that nobody receives any more, so the feed takes itself off the bus.
      if (!sender.try_send(std::move(*event))) bus->unlisten(id);
    }
  };

  const std::shared_ptr<BluezBus> bus_;
  const std::string path_;
  std::mutex mu_;
  // One handle per device, so a connect through one is seen through every later listing.
  std::map<std::string, std::shared_ptr<BluezPeripheral>> handles_;
};

// Root of the handles. Keeping one adapter per path matters because the adapter holds the
// peripherals and, through them, their subscriptions.
class BluezCentral final : public Central {
 public:
  explicit BluezCentral(std::shared_ptr<BluezBus> bus) : bus_(std::move(bus)) {}

  Async<std::vector<std::shared_ptr<Adapter>>> adapters() override {
    std::vector<std::shared_ptr<Adapter>> out;
    std::lock_guard lock(mu_);
    for (const auto& adapter : bus_->adapters()) {
      auto& handle = handles_[adapter.path];
      if (!handle) handle = std::make_shared<BluezAdapter>(bus_, adapter.path);
      out.push_back(handle);
    }
    co_return out;
  }

  PlatformResult<std::optional<RadioState>> bluetooth_radio_state() override {
    const auto adapters = bus_->adapters();
    // No adapter at all is an empty state, kept distinct from a radio that is off.
    if (adapters.empty()) return std::optional<RadioState>{};
    // One powered adapter is enough: with the first off and the second on, the radio is on.
    const bool on = std::ranges::any_of(adapters, [](const auto& a) { return a.powered; });
    return std::optional<RadioState>{on ? RadioState::on : RadioState::off};
  }

 private:
  const std::shared_ptr<BluezBus> bus_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<BluezAdapter>> handles_;
};

}  // namespace

// Each call makes a central with its own handles, so two centrals over one bus give different
// peripheral objects for the same device.
std::shared_ptr<Central> make_bluez_central(std::shared_ptr<BluezBus> bus) {
  return std::make_shared<BluezCentral>(std::move(bus));
}

}  // namespace tavio::platform::ble::bluez
