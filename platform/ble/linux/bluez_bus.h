#pragma once
// One connection to BlueZ (org.bluez on the system bus): a thread of its own running a GLib
// main context, where every reply and signal arrives; a mirror of the service's object tree
// (adapters, devices, GATT services and characteristics) kept current from its ObjectManager
// and PropertiesChanged signals; method calls as awaitables that the caller may abandon (the
// call is cancelled and a late reply dropped); and listeners told of each change after the
// mirror holds it. Signals count only when they come from the current owner of org.bluez.
// A call in flight keeps a virtual-time run time from moving (its reply is real I/O), so tests
// of this backend run on real time.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/gatt.h"
#include "platform/ble/linux/bluez_errors.h"
#include "platform/ble/uuid.h"
#include "runtime/clock.h"

struct _GVariant;

namespace tavio::platform::ble::bluez {

inline constexpr const char* kService = "org.bluez";
inline constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceInterface = "org.bluez.Device1";
inline constexpr const char* kGattServiceInterface = "org.bluez.GattService1";
inline constexpr const char* kGattCharacteristicInterface = "org.bluez.GattCharacteristic1";

// An owned reference to a GVariant (a floating one is sunk on adoption).
class Variant {
 public:
  Variant() = default;
  explicit Variant(_GVariant* value);
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant other) noexcept;
  ~Variant();
  _GVariant* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  _GVariant* value_ = nullptr;
};

struct AdapterState {
  std::string path;
  bool powered = false;
  bool discovering = false;
};

struct DeviceState {
  std::string path;
  std::string adapter;
  std::string address;
  std::optional<std::string> name;
  std::optional<std::int16_t> rssi;
  std::vector<std::string> uuids;
  bool connected = false;
  bool services_resolved = false;
};

struct ServiceState {
  std::string path;
  std::string device;
  Uuid uuid;
};

struct CharacteristicState {
  std::string path;
  std::string service;
  Uuid uuid;
  std::uint32_t properties = 0;  // property::k* bits from the Flags
  bool notifying = false;
};

// One change the mirror has taken in.
struct BusChange {
  enum class Kind {
    added,    // an interface appeared on the object
    removed,  // an interface went away (the service vanishing removes everything)
    changed,  // properties changed (their names in `properties`)
    value,    // a characteristic's Value changed: a notification, in `value`
  };
  Kind kind = Kind::changed;
  std::string path;
  std::string interface;
  std::vector<std::string> properties;
  Bytes value;
};

using Reply = std::expected<Variant, CallError>;

class BluezBus : public std::enable_shared_from_this<BluezBus> {
 public:
  // DBUS_SYSTEM_BUS_ADDRESS, else the system bus's standard socket when it exists.
  static std::optional<std::string> system_bus_address();
  // Whether org.bluez has an owner on the bus at `address` (one short blocking query).
  static bool service_present(const std::string& address);
  // Connects, reads the service's objects and starts following it.
  static std::expected<std::shared_ptr<BluezBus>, std::string> connect(const std::string& address);
  ~BluezBus();
  BluezBus(const BluezBus&) = delete;
  BluezBus& operator=(const BluezBus&) = delete;

  std::vector<AdapterState> adapters() const;
  std::optional<AdapterState> adapter(const std::string& path) const;
  std::optional<DeviceState> device(const std::string& path) const;
  std::vector<DeviceState> devices(const std::string& adapter) const;
  std::vector<ServiceState> services(const std::string& device) const;
  std::vector<CharacteristicState> characteristics(const std::string& service) const;
  std::optional<CharacteristicState> characteristic(const std::string& path) const;

  // A method call on org.bluez; `args` is a tuple (or empty). Abandoning the await cancels it.
  boost::asio::awaitable<Reply> call(std::string path, std::string interface, std::string method,
                                     Variant args, runtime::Duration timeout);
  // The same call, sent without waiting for its reply.
  void send(std::string path, std::string interface, std::string method, Variant args);
  // Reads the service's whole object tree again into the mirror.
  boost::asio::awaitable<std::expected<void, CallError>> refresh(runtime::Duration timeout);

  using Listener = std::function<void(const BusChange&)>;
  // Listeners run on the bus thread, one change at a time, and must not wait.
  std::uint64_t listen(Listener listener);
  void unlisten(std::uint64_t id);

  struct Impl;

 private:
  explicit BluezBus(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavio::platform::ble::bluez
