/*
 * Implements the GATT interfaces over BlueZ's object tree and D-Bus calls. The platform finds the
 * device's path, connects it and wraps the connection in a link; device, service and
 * characteristic objects share that link and go through it for bus access, handlers and the record
 * of what was subscribed. A registry keeps the newest link of each path, and starting a new one
 * ends the one before without disconnecting the device. A link goes down once, by close, by a drop
 * or by being replaced, and does not come up again.
 */
#include "platform/ble/linux/bluez_gatt.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "base/log.h"
#include "platform/ble/linux/bluez_connect.h"
#include "platform/ble/linux/bluez_paths.h"

namespace tavio::platform::ble::bluez {

namespace {

using namespace std::chrono_literals;

constexpr const char* kBluezGattLog = "platform::ble::bluez";
// The bus's own limit on a call; the transport's deadlines are shorter and abandon it first.
constexpr auto kBluezGattCallTimeout = 30s;
// Applies to the Connect call and then afresh to the wait for services, so opening a device can
// take up to about 60 seconds.
constexpr auto kBluezGattConnectLimit = 30s;

PlatformError unreachable() {
  return {codes::kDeviceUnreachable, "The remote device is not reachable."};
}

class BluezLink;

// The newest link of each device path.
struct LinkRegistry {
  // Not held together with a link's own mutex: the code releases one before it takes the other, so
  // the two cannot deadlock.
  std::mutex mu;
  // Weak, so that the registry does not keep a link alive. An expired entry can stay until the
  // next link of that path overwrites it.
  std::map<std::string, std::weak_ptr<BluezLink>> current;
};

// One connection to one device path, shared by the objects made from it. It starts up and can just
// go down; a reconnect needs a new link.
class BluezLink final : public std::enable_shared_from_this<BluezLink> {
 public:
  BluezLink(std::shared_ptr<BluezBus> bus, std::shared_ptr<LinkRegistry> registry, std::string path)
      : bus_(std::move(bus)), registry_(std::move(registry)), path_(std::move(path)) {}

  // Stops listening and no more: it is close() that disconnects the device.
  ~BluezLink() { bus_->unlisten(listener_); }

  // Follows the device, and supersedes the previous link of the same device.
  void start() {
    // The listener holds the link weakly, or the link would be kept alive by its own callback and
    // the destructor would not be reached.
    std::weak_ptr<BluezLink> weak = weak_from_this();
    listener_ = bus_->listen([weak](const BusChange& change) {
      if (auto self = weak.lock()) self->on_change(change);
    });
    std::shared_ptr<BluezLink> previous;
    {
      std::lock_guard lock(registry_->mu);
      auto& slot = registry_->current[path_];
      // Reading the old link and storing the new one happen under one lock, so a close() of the
      // old link that comes later no longer finds itself as the newest and leaves the device
      // alone.
      previous = slot.lock();
      slot = weak_from_this();
    }
    // The daemon keeps notification sessions per client, not per link: the newest link takes
    // over what the one it replaces subscribed, so that its close stops them.
    if (previous) {
      // Called with false because the device is still connected: the handlers of the replaced link
      // are not told of a disconnect that did not happen.
      auto inherited = previous->go_down(false);
      std::lock_guard lock(mu_);
      notifying_.merge(inherited);
    }
  }

  const std::shared_ptr<BluezBus>& bus() const { return bus_; }
  const std::string& path() const { return path_; }

  // Tells whether this link has ended, by its own record; link_usable() adds what the bus says
  // about the device.
  bool up() const {
    std::lock_guard lock(mu_);
    return up_;
  }

  RegistrationToken add_status_handler(BleDevice::StatusHandler handler) {
    std::lock_guard lock(mu_);
    // Status and value handlers draw from one counter that starts at 1: a status handler added
    // first gets 1 and a value handler after it gets 2, so a token of one kind does not match one
    // of the other.
    const auto token = next_token_++;
    status_handlers_[token] = std::move(handler);
    return token;
  }
  // An unknown token is ignored. A handler already copied for delivery can still run once after
  // its removal.
  void remove_status_handler(RegistrationToken token) {
    std::lock_guard lock(mu_);
    status_handlers_.erase(token);
  }
  // The characteristic is given by object path, which is what value changes are matched against.
  RegistrationToken add_value_handler(std::string characteristic,
                                      GattCharacteristic::ValueHandler handler) {
    std::lock_guard lock(mu_);
    const auto token = next_token_++;
    value_handlers_[token] = {std::move(characteristic), std::move(handler)};
    return token;
  }
  void remove_value_handler(RegistrationToken token) {
    std::lock_guard lock(mu_);
    value_handlers_.erase(token);
  }

  // This link's own record of successful subscriptions, including those taken over from the link
  // before it; the daemon's view is a separate question.
  bool notifying(const std::string& characteristic) const {
    std::lock_guard lock(mu_);
    return notifying_.contains(characteristic);
  }
  void set_notifying(const std::string& characteristic, bool on) {
    std::lock_guard lock(mu_);
    if (on) {
      notifying_.insert(characteristic);
    } else {
      notifying_.erase(characteristic);
    }
  }

  // The host lets go: the newest link still up stops what it subscribed and disconnects; an
  // older one leaves the device to the link that replaced it.
  void close() {
    std::set<std::string> subscribed;
    {
      std::lock_guard lock(mu_);
      // A second close, or one after a drop or a replacement, sends nothing.
      if (!up_) return;
      up_ = false;
      subscribed.swap(notifying_);
    }
    bool newest = false;
    {
      std::lock_guard lock(registry_->mu);
      const auto it = registry_->current.find(path_);
      // Compared by identity: an entry for the path may exist and belong to a newer link.
      newest = it != registry_->current.end() && it->second.lock().get() == this;
      if (newest) registry_->current.erase(it);
    }
    if (!newest) return;
    for (const auto& characteristic : subscribed) {
      // Sent without waiting for an answer, as close() is not a coroutine, and before the
      // Disconnect so that the characteristic's object is still there.
      bus_->send(characteristic, kGattCharacteristicInterface, "StopNotify", Variant());
    }
    bus_->send(path_, kDeviceInterface, "Disconnect", Variant());
    TAVIO_DEBUG(kBluezGattLog, "[BLE] BlueZ link closed: stopped {} notification(s), disconnecting",
                subscribed.size());
  }

  // Ends the link; `tell` gives its status handlers "disconnected". Gives what it subscribed.
  std::set<std::string> go_down(bool tell) {
    std::vector<BleDevice::StatusHandler> handlers;
    std::set<std::string> subscribed;
    {
      std::lock_guard lock(mu_);
      // Makes the end of the link a single event: if "Connected" turns false and the device is
      // then removed, the handlers are told once and the second call returns an empty set.
      if (!up_) return {};
      up_ = false;
      subscribed.swap(notifying_);
      if (tell) {
        for (const auto& [token, handler] : status_handlers_) handlers.push_back(handler);
      }
    }
    const PlatformResult<ConnectionStatus> status = ConnectionStatus::disconnected;
    // Run on copies after the lock is released, because a handler may add or remove handlers,
    // which takes the same non-recursive mutex.
    for (auto& handler : handlers) handler(status);
    return subscribed;
  }

 private:
  // Bus listener: values go to the handlers of their characteristic, and a removal or a lost
  // connection ends the link.
  void on_change(const BusChange& change) {
    if (change.kind == BusChange::Kind::value) {
      // The slash stops a path that merely starts with the same characters, such as dev_12 beside
      // dev_1, from matching.
      if (!change.path.starts_with(path_ + "/")) return;
      std::vector<GattCharacteristic::ValueHandler> handlers;
      {
        std::lock_guard lock(mu_);
        // A link that was closed or replaced delivers no more values, even while the device goes
        // on notifying for the newer link.
        if (!up_) return;
        for (const auto& [token, entry] : value_handlers_) {
          if (entry.characteristic == change.path) handlers.push_back(entry.handler);
        }
      }
      const PlatformResult<Bytes> value = change.value;
      for (auto& handler : handlers) handler(value);
      return;
    }
    if (change.path != path_ || change.interface != kDeviceInterface) return;
    if (change.kind == BusChange::Kind::removed) {
      (void)go_down(true);
      return;
    }
    // Changes of other properties say nothing about the link, so they are passed over without
    // asking the bus.
    if (std::ranges::find(change.properties, "Connected") == change.properties.end()) return;
    const auto device = bus_->device(path_);
    // "Connected" changes on the way up too; the link ends just when the bus now shows the device
    // as gone or not connected.
    if (!device || !device->connected) (void)go_down(true);
  }

  struct ValueEntry {
    std::string characteristic;
    GattCharacteristic::ValueHandler handler;
  };

  const std::shared_ptr<BluezBus> bus_;
  // Shared with the platform and its other links, so a link can still unregister itself after the
  // platform object is gone.
  const std::shared_ptr<LinkRegistry> registry_;
  const std::string path_;
  std::uint64_t listener_ = 0;
  mutable std::mutex mu_;
  bool up_ = true;
  std::map<RegistrationToken, BleDevice::StatusHandler> status_handlers_;
  std::map<RegistrationToken, ValueEntry> value_handlers_;
  // Object paths, not UUIDs; close() sends a StopNotify for each.
  std::set<std::string> notifying_;
  RegistrationToken next_token_ = 1;
};

using LinkPtr = std::shared_ptr<BluezLink>;

// Builds the (aya{sv}) tuple that WriteValue expects: the bytes, then options in which "type"
// chooses between an acknowledged request and an unacknowledged command. The bytes are copied into
// the variant.
Variant write_args(const Bytes& value, WriteOption option) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(
      &options, "{sv}", "type",
      g_variant_new_string(option == WriteOption::with_response ? "request" : "command"));
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(),
                                              sizeof(std::uint8_t));
  return Variant(g_variant_new("(@aya{sv})", bytes, &options));
}

// A GATT operation's failure: as a status where BlueZ's error means one, else as the error.
PlatformResult<GattStatus> gatt_failure(const CallError& error) {
  // For example org.bluez.Error.NotPermitted comes back as the status access_denied, a normal
  // result, while org.bluez.Error.NotConnected has no status and becomes an error.
  auto outcome = gatt_outcome(error);
  if (auto* status = std::get_if<GattStatus>(&outcome)) return *status;
  return std::unexpected(std::get<PlatformError>(std::move(outcome)));
}

class BluezService;

// A snapshot of the characteristic taken when it was looked up, plus the shared link. The
// operations are static coroutines that copy what they need, so one in flight does not depend on
// this object staying alive.
class BluezCharacteristic final : public GattCharacteristic {
 public:
  BluezCharacteristic(LinkPtr link, CharacteristicState state,
                      std::weak_ptr<GattDeviceService> service)
      : link_(std::move(link)), state_(std::move(state)), service_(std::move(service)) {}

  Uuid uuid() const override { return state_.uuid; }

  PlatformResult<std::shared_ptr<GattDeviceService>> service() const override {
    // The service is held weakly, so this fails once nobody else keeps the service object.
    auto service = service_.lock();
    if (!service)
      return std::unexpected(
          PlatformError{codes::kIllegalStateChange, "The object has been closed."});
    return service;
  }

  PlatformResult<std::uint32_t> properties() const override { return state_.properties; }

  Started<GattStatus> write_value(Bytes value, WriteOption option) override {
    return write(link_, state_.path, std::move(value), option);
  }

  Started<GattStatus> write_cccd(CccdValue value) override {
    // Notify and indicate both become StartNotify, as BlueZ chooses between them itself; only none
    // stops.
    return set_notify(link_, state_.path, value != CccdValue::none);
  }

  Started<CccdReadResult> read_cccd() override { return read_notifying(link_, state_); }

  // Registers the handler and nothing else: values begin to arrive once write_cccd() has started
  // notifications.
  PlatformResult<RegistrationToken> add_value_changed(ValueHandler handler) override {
    return link_->add_value_handler(state_.path, std::move(handler));
  }

  PlatformResult<void> remove_value_changed(RegistrationToken token) override {
    link_->remove_value_handler(token);
    return {};
  }

 private:
  static Pending<GattStatus> write(LinkPtr link, std::string path, Bytes value,
                                   WriteOption option) {
    // Checked before any bus call: a link that has been replaced must not write through the newer
    // one's connection.
    if (!link->up()) co_return std::unexpected(unreachable());
    auto args = write_args(value, option);
    auto reply = co_await link->bus()->call(path, kGattCharacteristicInterface, "WriteValue",
                                            std::move(args), kBluezGattCallTimeout);
    if (!reply) co_return gatt_failure(reply.error());
    co_return GattStatus::success;
  }

  static Pending<GattStatus> set_notify(LinkPtr link, std::string path, bool on) {
    if (!link->up()) co_return std::unexpected(unreachable());
    // BlueZ refuses a second StartNotify from the same client; the subscription is there.
    const auto known = link->bus()->characteristic(path);
    // Skipped just when our record and the bus agree. If the link remembers a subscription but the
    // bus shows none, StartNotify is sent again.
    if (on && link->notifying(path) && known && known->notifying) co_return GattStatus::success;
    auto reply =
        co_await link->bus()->call(path, kGattCharacteristicInterface,
                                   on ? "StartNotify" : "StopNotify", Variant(), kBluezGattCallTimeout);
    if (!reply) {
      // Our client's session is there already (a link before this one opened it).
      const auto now = link->bus()->characteristic(path);
      const bool already =
          on && reply.error().name == "org.bluez.Error.InProgress" && now && now->notifying;
      // InProgress without a running notification may be a start still under way, so it is passed
      // on as a failure, which the error table reports as a cancelled operation.
      if (!already) co_return gatt_failure(reply.error());
    }
    // Recorded after success alone, so that close() stops what was really started.
    link->set_notifying(path, on);
    co_return GattStatus::success;
  }

  // Asks the daemon for the Notifying property instead of using the bus's copy, and expresses the
  // answer as a CCCD value.
  static Pending<CccdReadResult> read_notifying(LinkPtr link, CharacteristicState state) {
    if (!link->up()) co_return std::unexpected(unreachable());
    auto reply = co_await link->bus()->call(
        state.path, "org.freedesktop.DBus.Properties", "Get",
        Variant(g_variant_new("(ss)", kGattCharacteristicInterface, "Notifying")), kBluezGattCallTimeout);
    if (!reply) {
      auto failure = gatt_failure(reply.error());
      if (!failure) co_return std::unexpected(failure.error());
      // A GATT status is a result of its own here; the value beside it is none because nothing was
      // read.
      co_return CccdReadResult{*failure, CccdValue::none};
    }
    GVariant* boxed = nullptr;
    // Properties.Get wraps its answer in a variant. Unpacking gives a reference of our own, which
    // has to be released below.
    g_variant_get(reply->get(), "(v)", &boxed);
    // The type is checked first because g_variant_get_boolean may be used on a boolean alone;
    // anything else counts as not notifying.
    const bool notifying = boxed != nullptr &&
                           g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) &&
                           g_variant_get_boolean(boxed);
    if (boxed != nullptr) g_variant_unref(boxed);
    CccdValue value = CccdValue::none;
    if (notifying) {
      // The property says just that values are on, so the kind comes from what the characteristic
      // supports: with both notify and indicate it is notify, with indicate alone it is indicate.
      value = (state.properties & property::kNotify) ? CccdValue::notify : CccdValue::indicate;
    }
    co_return CccdReadResult{GattStatus::success, value};
  }

  const LinkPtr link_;
  const CharacteristicState state_;
  const std::weak_ptr<GattDeviceService> service_;
};

// Reads the service's objects again for an uncached query.
boost::asio::awaitable<PlatformResult<void>> refresh_if_uncached(BluezBus& bus, CacheMode mode) {
  // A cached query is answered from the objects the bus already holds, without a call.
  if (mode == CacheMode::cached) co_return PlatformResult<void>{};
  auto refreshed = co_await bus.refresh(kBluezGattCallTimeout);
  if (!refreshed) co_return std::unexpected(platform_error(refreshed.error()));
  co_return PlatformResult<void>{};
}

// Needs both views: the link must not have ended or been replaced, and the bus must show the
// device as connected.
bool link_usable(const BluezLink& link) {
  if (!link.up()) return false;
  const auto device = link.bus()->device(link.path());
  return device && device->connected;
}

// A service as it was when listed. It must be owned by a shared_ptr, since lookups call
// shared_from_this().
class BluezService final : public GattDeviceService,
                           public std::enable_shared_from_this<BluezService> {
 public:
  BluezService(LinkPtr link, ServiceState state)
      : link_(std::move(link)), state_(std::move(state)) {}

  PlatformResult<Uuid> uuid() const override { return state_.uuid; }

  Started<GattCharacteristicsResult> characteristics_for_uuid(const Uuid& uuid,
                                                              CacheMode mode) override {
    // The coroutine gets a strong pointer to the service, so the caller may let go of it while a
    // refresh is running.
    return find(shared_from_this(), uuid, mode);
  }

  // Nothing to release: the connection belongs to the link, which other objects still use.
  PlatformResult<void> close() override { return {}; }

 private:
  static Pending<GattCharacteristicsResult> find(std::shared_ptr<BluezService> self, Uuid uuid,
                                                 CacheMode mode) {
    auto refreshed = co_await refresh_if_uncached(*self->link_->bus(), mode);
    if (!refreshed) co_return std::unexpected(refreshed.error());
    std::vector<std::shared_ptr<GattCharacteristic>> found;
    // Asked after the refresh, because the link can drop while that is awaited. A dead link is a
    // result with the status unreachable, not an error.
    if (!link_usable(*self->link_)) {
      co_return GattCharacteristicsResult{GattStatus::unreachable, std::move(found)};
    }
    for (auto& state : self->link_->bus()->characteristics(self->state_.path)) {
      // All characteristics with this UUID are returned; if there are none, the result is success
      // with an empty list.
      if (state.uuid != uuid) continue;
      found.push_back(std::make_shared<BluezCharacteristic>(self->link_, std::move(state),
                                                            self->weak_from_this()));
    }
    co_return GattCharacteristicsResult{GattStatus::success, std::move(found)};
  }

  const LinkPtr link_;
  const ServiceState state_;
};

// BlueZ keeps no session object of its own: the link is what stays up.
class BluezSession final : public GattSession {
 public:
  PlatformResult<void> set_maintain_connection(bool) override { return {}; }
  PlatformResult<void> close() override { return {}; }
};

// The caller's handle on a link. Services and characteristics hold the link too, so it can outlive
// this object, though after close() it is down for them as well.
class BluezDevice final : public BleDevice {
 public:
  explicit BluezDevice(LinkPtr link) : link_(std::move(link)) {}

  PlatformResult<ConnectionStatus> connection_status() const override {
    return link_usable(*link_) ? ConnectionStatus::connected : ConnectionStatus::disconnected;
  }

  // The D-Bus object path serves as the id.
  PlatformResult<std::string> device_id() const override { return link_->path(); }

  PlatformResult<std::optional<std::string>> name() const override {
    const auto device = link_->bus()->device(link_->path());
    // No device on the bus gives an empty name instead of an error.
    if (!device) return std::optional<std::string>{};
    return device->name;
  }

  PlatformResult<RegistrationToken> add_connection_status_changed(StatusHandler handler) override {
    return link_->add_status_handler(std::move(handler));
  }

  PlatformResult<void> remove_connection_status_changed(RegistrationToken token) override {
    link_->remove_status_handler(token);
    return {};
  }

  Started<std::shared_ptr<GattSession>> open_session() override { return session(); }

  Started<GattDeviceServicesResult> gatt_services(CacheMode mode) override {
    return services(link_, mode);
  }

  PlatformResult<void> close() override {
    link_->close();
    return {};
  }

 private:
  static Pending<std::shared_ptr<GattSession>> session() {
    co_return std::make_shared<BluezSession>();
  }

  // The same steps as a characteristic lookup: refresh if asked, then check the link, then list.
  // The order matters, as the check has to see what happened during the refresh.
  static Pending<GattDeviceServicesResult> services(LinkPtr link, CacheMode mode) {
    auto refreshed = co_await refresh_if_uncached(*link->bus(), mode);
    if (!refreshed) co_return std::unexpected(refreshed.error());
    std::vector<std::shared_ptr<GattDeviceService>> found;
    if (!link_usable(*link)) {
      co_return GattDeviceServicesResult{GattStatus::unreachable, std::move(found)};
    }
    for (auto& state : link->bus()->services(link->path())) {
      found.push_back(std::make_shared<BluezService>(link, std::move(state)));
    }
    co_return GattDeviceServicesResult{GattStatus::success, std::move(found)};
  }

  const LinkPtr link_;
};

// Opens devices by address. Its registry is what lets a new link find the one it replaces, so this
// works among links opened through the same platform object.
class BluezGattPlatform final : public GattPlatform {
 public:
  explicit BluezGattPlatform(std::shared_ptr<BluezBus> bus)
      : bus_(std::move(bus)), registry_(std::make_shared<LinkRegistry>()) {}

  Started<std::shared_ptr<BleDevice>> device_from_address(std::uint64_t address) override {
    return open(bus_, registry_, address);
  }

 private:
  // Finds the path, connects, then starts the link. Everything it needs is passed by value, so it
  // does not rely on the platform object while it is suspended.
  static Pending<std::shared_ptr<BleDevice>> open(std::shared_ptr<BluezBus> bus,
                                                  std::shared_ptr<LinkRegistry> registry,
                                                  std::uint64_t address) {
    // The device BlueZ knows under any adapter; none when it never saw it or forgot it.
    std::optional<std::string> path;
    for (const auto& adapter : bus->adapters()) {
      auto candidate = device_path(adapter.path, address);
      // The path is computed from adapter and address and then looked up; the first adapter that
      // has the device wins.
      if (bus->device(candidate)) {
        path = std::move(candidate);
        break;
      }
    }
    if (!path) {
      TAVIO_DEBUG(kBluezGattLog, "[BLE] BlueZ has no device {}", address_text(address));
      // An unknown address is a success with a null device, so callers have to test the pointer.
      co_return std::shared_ptr<BleDevice>{};
    }
    // A caller that gives up while the link comes up, or a link that never gets its services,
    // leaves nobody to take the connection down: unless a link of ours holds the device by
    // then, it is undone.
    struct UndoIfAbandoned {
      BluezBus& bus;
      LinkRegistry& registry;
      const std::string& path;
      bool armed = true;
      // Runs on a failed connect and also when the suspended coroutine is destroyed. The path it
      // refers to is declared earlier in the frame and so is destroyed later.
      ~UndoIfAbandoned() {
        if (!armed) return;
        {
          std::lock_guard lock(registry.mu);
          const auto it = registry.current.find(path);
          // A live link for this path means that another open succeeded meanwhile; disconnecting
          // now would take the device away from it.
          if (it != registry.current.end() && it->second.lock()) return;
        }
        bus.send(path, kDeviceInterface, "Disconnect", Variant());
      }
    };
    const auto before = bus->device(*path);
    // Armed only if the device was not connected beforehand: a connection that existed before this
    // call is not ours to undo.
    UndoIfAbandoned undo{*bus, *registry, *path, !(before && before->connected)};
    auto connected = co_await connect_device(bus, *path, kBluezGattConnectLimit);
    if (!connected) co_return std::unexpected(connected.error());
    // From here the link is responsible for the connection, and its close() ends it.
    undo.armed = false;
    auto link = std::make_shared<BluezLink>(bus, registry, *path);
    link->start();
    // Dropped between the resolution and the listener: the link starts down.
    const auto device = bus->device(*path);
    // No handler can be registered yet, so there is nobody to tell; the caller sees the state
    // through connection_status().
    if (!device || !device->connected) (void)link->go_down(false);
    co_return std::make_shared<BluezDevice>(std::move(link));
  }

  std::shared_ptr<BluezBus> bus_;
  std::shared_ptr<LinkRegistry> registry_;
};

}  // namespace

// Use one platform per bus where links should replace each other, since each call creates a
// registry of its own.
std::shared_ptr<GattPlatform> make_bluez_gatt(std::shared_ptr<BluezBus> bus) {
  return std::make_shared<BluezGattPlatform>(std::move(bus));
}

}  // namespace tavio::platform::ble::bluez
