/*
 * Keeps an in-memory mirror of BlueZ's D-Bus objects and carries method calls to BlueZ. Each
 * connected bus has one thread that owns the connection and a GLib main context; signals and
 * object lists arrive there, update the mirror under a mutex and are then told to listeners.
 * Queries copy from the mirror on the caller's thread. Calls are queued onto the bus thread, and
 * replies return to the waiting coroutine through a oneshot channel. Signals are subscribed to
 * before the first object list is read, and connect hands out a bus only once that list is in the
 * mirror.
 */
#include "platform/ble/linux/bluez_bus.h"

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/log.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"

namespace tavio::platform::ble::bluez {

namespace {

constexpr const char* kLog = "platform::ble::bluez";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kStandardSystemBus = "/run/dbus/system_bus_socket";
// Milliseconds, so 5 s: for the blocking name lookup and object list at the start, and for the
// list read again when BlueZ returns.
constexpr int kSetupTimeoutMs = 5000;

// Copies the text before freeing the error and leaves the caller's pointer null. A null error
// gives "unknown error".
std::string take_message(GError*& error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// Blocking. The caller owns the result and must pass it to close_connection; on null, `failure`
// holds the reason.
GDBusConnection* open_connection(const std::string& address, std::string& failure) {
  GError* error = nullptr;
  // This makes a private connection, not GLib's shared one, so it can be closed without touching
  // other users. The message-bus flag has GDBus register with the bus and get a unique name.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    failure = "cannot reach the system bus: " + take_message(error);
    return nullptr;
  }
  // With exit-on-close set, GDBus would end the whole process when the bus goes away.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

// Flushes first, so that messages already sent get out before the close. Errors are ignored
// because the connection is given up either way, and the pointer must not be used afterwards.
void close_connection(GDBusConnection* connection) {
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

// The unique name owning org.bluez, or empty.
std::string name_owner(GDBusConnection* connection) {
  // The bus answers this, not BlueZ. No error is collected, so an unowned name, a timeout and a
  // broken connection all come back as an empty string.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", g_variant_new("(s)", kService), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
      kSetupTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return {};
  const gchar* owner = nullptr;
  // "&s" borrows the text from the reply, so it is copied before the reply is released.
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(reply);
  return out;
}

// Copies what it needs out of the error; freeing it stays with the caller. An error sent over the
// bus keeps its D-Bus name, while one raised on this side has an empty name and a `local` kind.
CallError call_error(GError* error) {
  CallError out;
  if (g_dbus_error_is_remote_error(error)) {
    gchar* name = g_dbus_error_get_remote_error(error);
    out.name = name != nullptr ? name : "";
    g_free(name);
    // GDBus writes the remote name into the message itself. The name is read first, then stripped,
    // so that the message is left with BlueZ's own words.
    g_dbus_error_strip_remote_error(error);
    out.message = error->message;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    out.local = CallError::Local::cancelled;
    out.message = error->message;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    out.local = CallError::Local::timed_out;
    out.message = error->message;
  } else {
    // Every other failure on this side counts as disconnected, a closed connection among them.
    out.local = CallError::Local::disconnected;
    out.message = error->message;
  }
  return out;
}

// Words that are not listed add no bit. The flags "read" and "notify" give 0x02 | 0x10 = 0x12.
std::uint32_t property_bits(GVariant* flags) {
  std::uint32_t bits = 0;
  GVariantIter iter;
  g_variant_iter_init(&iter, flags);
  const gchar* flag = nullptr;
  while (g_variant_iter_next(&iter, "&s", &flag)) {
    const std::string_view f(flag);
    if (f == "read") bits |= property::kRead;
    if (f == "write-without-response") bits |= property::kWriteWithoutResponse;
    if (f == "write") bits |= property::kWrite;
    if (f == "notify") bits |= property::kNotify;
    if (f == "indicate") bits |= property::kIndicate;
  }
  return bits;
}

std::vector<std::string> strings_of(GVariant* value) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  const gchar* text = nullptr;
  while (g_variant_iter_next(&iter, "&s", &text)) out.emplace_back(text);
  return out;
}

// Copies the bytes, since the array belongs to the variant. An empty array has length 0 and gives
// empty Bytes.
Bytes bytes_of(GVariant* value) {
  gsize length = 0;
  const auto* data = static_cast<const std::uint8_t*>(
      g_variant_get_fixed_array(value, &length, sizeof(std::uint8_t)));
  return Bytes(data, data + length);
}

// GLib's typed getters require a value of the matching type, and a message from the bus may carry
// another one, so this is asked before each of them.
bool is_type(GVariant* value, const char* type) {
  return g_variant_is_of_type(value, G_VARIANT_TYPE(type));
}

}  // namespace

// ---- Variant

Variant::Variant(_GVariant* value) : value_(value) {
  // Claims the floating reference of a newly made GVariant, or adds one to a variant that already
  // has an owner. Either way this object ends up with one reference to release.
  if (value_ != nullptr) g_variant_ref_sink(value_);
}
Variant::Variant(const Variant& other) : value_(other.value_) {
  if (value_ != nullptr) g_variant_ref(value_);
}
// The source is left null, which its destructor skips.
Variant::Variant(Variant&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
// The parameter is already a copy or a moved value. After the swap it carries the old value away,
// so self-assignment needs no special case.
Variant& Variant::operator=(Variant other) noexcept {
  std::swap(value_, other.value_);
  return *this;
}
Variant::~Variant() {
  if (value_ != nullptr) g_variant_unref(value_);
}

// ---- the mirror and the bus thread

struct BluezBus::Impl : std::enable_shared_from_this<BluezBus::Impl> {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // Used on the bus thread only. Null until start_following opens it and again after
  // stop_following, which is how late calls notice that the bus has closed.
  GDBusConnection* connection = nullptr;
  std::thread thread;
  std::thread::id thread_id;
  std::vector<guint> subscriptions;
  // BlueZ's unique name, empty while it is off the bus; on_signal drops object signals from other
  // senders.
  std::string owner;  // bus thread only

  // Guards the four maps below, which the bus thread writes and queries read. It is not held while
  // listeners run, so a listener may query the mirror.
  mutable std::mutex mu;  // the mirror
  // Each map is keyed by object path. Links between objects are path texts too, such as a
  // service's `device`, so an entry can exist before its parent does.
  std::map<std::string, AdapterState> adapters;
  std::map<std::string, DeviceState> devices;
  std::map<std::string, ServiceState> services;
  std::map<std::string, CharacteristicState> characteristics;

  std::mutex listeners_mu;
  // Shared pointers, so that a listener removed during a round of tell is not destroyed while it
  // may still be called.
  std::map<std::uint64_t, std::shared_ptr<Listener>> listeners;
  std::uint64_t next_listener = 1;

  ~Impl() {
    if (loop != nullptr) g_main_loop_unref(loop);
    if (context != nullptr) g_main_context_unref(context);
  }

  // Runs the work at once when called on the bus thread, otherwise queues it there in order. GLib
  // passes a single pointer, so the function travels in a heap box that the destroy callback
  // deletes.
  void run_on_bus(std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Runs on the bus thread with neither mutex held. The list is copied first, so a listener may
  // itself call listen or unlisten; one added during a round hears from the next round on. All
  // listeners get one change before the next change goes out.
  void tell(const std::vector<BusChange>& changes) {
    if (changes.empty()) return;
    std::vector<std::shared_ptr<Listener>> current;
    {
      std::lock_guard lock(listeners_mu);
      for (const auto& [id, listener] : listeners) current.push_back(listener);
    }
    for (const auto& change : changes) {
      for (const auto& listener : current) (*listener)(change);
    }
  }

  // Takes one interface's properties into the mirror (lock held). `added` makes the object.
  void apply(const std::string& path, std::string_view interface, GVariant* properties, bool added,
             BusChange& change, std::vector<BusChange>& values) {
    GVariantIter iter;
    g_variant_iter_init(&iter, properties);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // Finds the entry for `path` and makes one only when `added` is set. For a change to an object
    // the mirror lacks it returns null; the loops below then read nothing, `change.properties`
    // stays empty and on_signal tells nobody.
    auto with = [&](auto& map) -> decltype(&map.begin()->second) {
      auto it = map.find(path);
      if (it == map.end()) {
        if (!added) return nullptr;
        it = map.emplace(path, typename std::decay_t<decltype(map)>::mapped_type{}).first;
        it->second.path = path;
      }
      return &it->second;
    };
    if (interface == kAdapterInterface) {
      auto* adapter = with(adapters);
      // "{&sv}" borrows the key but hands out a new reference to each value, so every turn must
      // release it.
      while (adapter != nullptr && g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        const std::string_view k(key);
        if (k == "Powered" && is_type(value, "b")) adapter->powered = g_variant_get_boolean(value);
        if (k == "Discovering" && is_type(value, "b"))
          adapter->discovering = g_variant_get_boolean(value);
        // Listed even if the mirror stores no such property, so listeners hear of those as well.
        change.properties.emplace_back(k);
        g_variant_unref(value);
      }
    } else if (interface == kDeviceInterface) {
      auto* device = with(devices);
      while (device != nullptr && g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        const std::string_view k(key);
        if (k == "Adapter" && is_type(value, "o")) device->adapter = g_variant_get_string(value, 0);
        if (k == "Address" && is_type(value, "s")) device->address = g_variant_get_string(value, 0);
        if (k == "Name" && is_type(value, "s")) device->name = g_variant_get_string(value, 0);
        if (k == "RSSI" && is_type(value, "n")) device->rssi = g_variant_get_int16(value);
        if (k == "UUIDs" && is_type(value, "as")) device->uuids = strings_of(value);
        if (k == "Connected" && is_type(value, "b"))
          device->connected = g_variant_get_boolean(value);
        if (k == "ServicesResolved" && is_type(value, "b"))
          device->services_resolved = g_variant_get_boolean(value);
        change.properties.emplace_back(k);
        g_variant_unref(value);
      }
    } else if (interface == kGattServiceInterface) {
      auto* service = with(services);
      while (service != nullptr && g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        const std::string_view k(key);
        if (k == "Device" && is_type(value, "o")) service->device = g_variant_get_string(value, 0);
        if (k == "UUID" && is_type(value, "s")) {
          // Text that is not a UUID is stored as a default Uuid, and the service stays in the
          // mirror.
          service->uuid = Uuid::parse(g_variant_get_string(value, 0)).value_or(Uuid{});
        }
        change.properties.emplace_back(k);
        g_variant_unref(value);
      }
    } else if (interface == kGattCharacteristicInterface) {
      auto* characteristic = with(characteristics);
      while (characteristic != nullptr && g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        const std::string_view k(key);
        if (k == "Service" && is_type(value, "o"))
          characteristic->service = g_variant_get_string(value, 0);
        if (k == "UUID" && is_type(value, "s")) {
          characteristic->uuid = Uuid::parse(g_variant_get_string(value, 0)).value_or(Uuid{});
        }
        if (k == "Flags" && is_type(value, "as")) characteristic->properties = property_bits(value);
        if (k == "Notifying" && is_type(value, "b"))
          characteristic->notifying = g_variant_get_boolean(value);
        // Only a change of Value is a notification; the value an object starts with is not.
        if (k == "Value" && is_type(value, "ay") && !added) {
          // The bytes go to listeners only; the mirror keeps no value. A signal that carries both
          // Notifying and Value therefore gives two events: a change that lists Notifying, then
          // the value.
          BusChange notified;
          notified.kind = BusChange::Kind::value;
          notified.path = path;
          notified.interface = std::string(interface);
          notified.value = bytes_of(value);
          values.push_back(std::move(notified));
        } else {
          change.properties.emplace_back(k);
        }
        g_variant_unref(value);
      }
    }
  }

  // Every interface of one object (a{sa{sv}}) into the mirror.
  void add_object(const std::string& path, GVariant* interfaces, std::vector<BusChange>& out) {
    GVariantIter iter;
    g_variant_iter_init(&iter, interfaces);
    const gchar* interface = nullptr;
    GVariant* properties = nullptr;
    // The interface name is borrowed, while "@a{sv}" gives a new reference to the properties that
    // is released below.
    while (g_variant_iter_next(&iter, "{&s@a{sv}}", &interface, &properties)) {
      BusChange change;
      change.kind = BusChange::Kind::added;
      change.path = path;
      change.interface = interface;
      // Stays empty, because apply makes no value events when `added` is set.
      std::vector<BusChange> values;
      apply(path, interface, properties, true, change, values);
      out.push_back(std::move(change));
      g_variant_unref(properties);
    }
  }

  void remove_interface(const std::string& path, std::string_view interface,
                        std::vector<BusChange>& out) {
    // Only an entry that was really erased is reported, so a repeated removal or an interface
    // without a map gives no event.
    bool erased = false;
    if (interface == kAdapterInterface) erased = adapters.erase(path) > 0;
    if (interface == kDeviceInterface) erased = devices.erase(path) > 0;
    if (interface == kGattServiceInterface) erased = services.erase(path) > 0;
    if (interface == kGattCharacteristicInterface) erased = characteristics.erase(path) > 0;
    if (erased) out.push_back({BusChange::Kind::removed, path, std::string(interface), {}, {}});
  }

  // Replaces the mirror with a GetManagedObjects reply ((a{oa{sa{sv}}})); lock not held.
  // Listeners hear of the interfaces that came or went, not of those that stayed.
  void replace_all(GVariant* reply) {
    std::vector<BusChange> changes;
    {
      std::lock_guard lock(mu);
      // Taken before the maps are cleared, as this is the only record of what was there.
      const auto before = interface_keys();
      adapters.clear();
      devices.clear();
      services.clear();
      characteristics.clear();
      std::vector<BusChange> added;
      GVariant* objects = g_variant_get_child_value(reply, 0);
      GVariantIter iter;
      g_variant_iter_init(&iter, objects);
      const gchar* path = nullptr;
      GVariant* interfaces = nullptr;
      while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
        add_object(path, interfaces, added);
        g_variant_unref(interfaces);
      }
      g_variant_unref(objects);
      const auto after = interface_keys();
      // If the mirror held A and B and the reply lists B and C, listeners hear that A was removed
      // and C added, in that order. B is silent even if its properties differ.
      for (const auto& key : before) {
        if (!after.contains(key))
          changes.push_back({BusChange::Kind::removed, key.first, key.second, {}, {}});
      }
      for (auto& change : added) {
        if (!before.contains({change.path, change.interface})) changes.push_back(std::move(change));
      }
    }
    // Told after the lock is released: a listener that queries the mirror would otherwise block on
    // a mutex its own thread holds.
    tell(changes);
  }

  // Call with mu held. The pair is needed because one object path can carry several interfaces.
  std::set<std::pair<std::string, std::string>> interface_keys() const {
    std::set<std::pair<std::string, std::string>> keys;
    for (const auto& [path, a] : adapters) keys.insert({path, kAdapterInterface});
    for (const auto& [path, d] : devices) keys.insert({path, kDeviceInterface});
    for (const auto& [path, s] : services) keys.insert({path, kGattServiceInterface});
    for (const auto& [path, c] : characteristics) keys.insert({path, kGattCharacteristicInterface});
    return keys;
  }

  // Call with mu held, and tell the changes after releasing it. They are listed before the maps
  // are emptied, and children come before their parents: characteristics, services, devices, then
  // adapters.
  void clear_locked(std::vector<BusChange>& changes) {
    for (const auto& [path, c] : characteristics)
      changes.push_back({BusChange::Kind::removed, path, kGattCharacteristicInterface, {}, {}});
    for (const auto& [path, s] : services)
      changes.push_back({BusChange::Kind::removed, path, kGattServiceInterface, {}, {}});
    for (const auto& [path, d] : devices)
      changes.push_back({BusChange::Kind::removed, path, kDeviceInterface, {}, {}});
    for (const auto& [path, a] : adapters)
      changes.push_back({BusChange::Kind::removed, path, kAdapterInterface, {}, {}});
    characteristics.clear();
    services.clear();
    devices.clear();
    adapters.clear();
  }

  // GDBus calls this on the bus thread, whose context was the thread default when the
  // subscriptions were made. `data` is a plain pointer to the Impl, which the thread's own
  // reference keeps alive until stop_following has unsubscribed.
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* signal, GVariant* parameters,
                        gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view name(signal);
    // These come from the bus itself, not from BlueZ, so they are handled before the sender check,
    // which would drop them.
    if (std::string_view(interface) == "org.freedesktop.DBus") {
      if (name == "NameOwnerChanged" && std::string_view(sender) == "org.freedesktop.DBus") {
        self->on_owner_changed(parameters);
      }
      return;
    }
    // Anyone on the bus can send a signal that names these interfaces: only BlueZ's count.
    if (self->owner.empty() || self->owner != sender) return;
    std::vector<BusChange> changes;
    if (name == "InterfacesAdded" && is_type(parameters, "(oa{sa{sv}})")) {
      const gchar* object = nullptr;
      GVariant* interfaces = nullptr;
      g_variant_get(parameters, "(&o@a{sa{sv}})", &object, &interfaces);
      {
        std::lock_guard lock(self->mu);
        self->add_object(object, interfaces, changes);
      }
      g_variant_unref(interfaces);
    } else if (name == "InterfacesRemoved" && is_type(parameters, "(oas)")) {
      const gchar* object = nullptr;
      GVariant* names = nullptr;
      g_variant_get(parameters, "(&o@as)", &object, &names);
      // Lives only in this branch, so it is released before tell below.
      std::lock_guard lock(self->mu);
      for (const auto& gone : strings_of(names)) self->remove_interface(object, gone, changes);
      g_variant_unref(names);
    } else if (name == "PropertiesChanged" && is_type(parameters, "(sa{sv}as)")) {
      const gchar* changed_interface = nullptr;
      GVariant* properties = nullptr;
      GVariant* invalidated = nullptr;
      g_variant_get(parameters, "(&s@a{sv}@as)", &changed_interface, &properties, &invalidated);
      BusChange change;
      change.kind = BusChange::Kind::changed;
      change.path = path;
      change.interface = changed_interface;
      std::vector<BusChange> values;
      {
        std::lock_guard lock(self->mu);
        self->apply(path, changed_interface, properties, false, change, values);
      }
      // Empty when the object is not in the mirror or when Value was the only property; then there
      // is no change event. Value events follow the change event of the same signal.
      if (!change.properties.empty()) changes.push_back(std::move(change));
      for (auto& v : values) changes.push_back(std::move(v));
      g_variant_unref(properties);
      g_variant_unref(invalidated);
    }
    self->tell(changes);
  }

  void on_owner_changed(GVariant* parameters) {
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (std::string_view(name) != kService) return;
    // Goes from ":1.5" to empty when BlueZ leaves and from empty to ":1.9" when it returns. From
    // here on, signals of the former owner are ignored.
    owner = new_owner;
    std::vector<BusChange> changes;
    {
      std::lock_guard lock(mu);
      // Objects belong to the process that owned the name, so they go even when a new owner takes
      // over directly. The list requested below fills the mirror again.
      clear_locked(changes);
    }
    TAVIO_INFO(kLog, "[BLE] BlueZ {}", owner.empty() ? "left the bus" : "is on the bus again");
    tell(changes);
    if (!owner.empty()) {
      // Not a blocking call, because the bus thread must go on serving signals and queued calls.
      // The boxed weak pointer does not keep the Impl alive; on_objects frees the box.
      g_dbus_connection_call(connection, kService, "/", kObjectManager, "GetManagedObjects",
                             nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE,
                             kSetupTimeoutMs, nullptr, &Impl::on_objects,
                             new std::weak_ptr<Impl>(weak_from_this()));
    }
  }

  static void on_objects(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes over the box, so it is freed on every way out.
    std::unique_ptr<std::weak_ptr<Impl>> weak(static_cast<std::weak_ptr<Impl>*>(data));
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(source), result, &error);
    auto self = weak->lock();
    // The mirror then keeps just what signals have added since it was cleared.
    if (reply == nullptr) {
      TAVIO_WARN(kLog, "[BLE] BlueZ objects unreadable: {}", take_message(error));
      return;
    }
    // With the Impl gone there is nothing to update, but the reply still has to be released.
    if (self) self->replace_all(reply);
    g_variant_unref(reply);
  }

  // On the bus thread: connects, follows the service and reads its objects.
  std::expected<void, std::string> start_following(const std::string& address) {
    // A failure at any step returns without cleaning up; connect's thread runs stop_following in
    // either case.
    std::string failure;
    connection = open_connection(address, failure);
    if (connection == nullptr) return std::unexpected(failure);
    // All three subscriptions come before the reads below, so a change in between is not lost. Its
    // signal waits in the context, which is not iterated until this method has returned. The
    // kService argument limits this one to BlueZ's name.
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", kService, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, this,
        nullptr));
    // Without a member name this matches both InterfacesAdded and InterfacesRemoved.
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        connection, kService, kObjectManager, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &Impl::on_signal, this, nullptr));
    // No path is given, since every adapter, device, service and characteristic is an object of
    // its own.
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        connection, kService, kProperties, "PropertiesChanged", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, this, nullptr));
    // Must be known before the loop runs, as on_signal drops BlueZ's signals while `owner` is
    // empty.
    owner = name_owner(connection);
    if (owner.empty()) return std::unexpected(std::string("org.bluez is not on the system bus"));
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, kService, "/", kObjectManager, "GetManagedObjects",
                                    nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"),
                                    G_DBUS_CALL_FLAGS_NONE, kSetupTimeoutMs, nullptr, &error);
    if (reply == nullptr)
      return std::unexpected("BlueZ objects unreadable: " + take_message(error));
    // No listener can be registered yet, so this only fills the mirror.
    replace_all(reply);
    g_variant_unref(reply);
    return {};
  }

  void stop_following() {
    // After a failed open there is nothing to do here: the list is empty and the connection is
    // null.
    for (const guint id : subscriptions) g_dbus_connection_signal_unsubscribe(connection, id);
    subscriptions.clear();
    if (connection != nullptr) close_connection(connection);
    connection = nullptr;
  }
};

namespace {

// One call's way back from the bus thread to its awaiting task.
struct PendingCall {
  // Guards `sender` and `busy`, which the bus thread uses in finish and the awaiting side uses
  // when it gives up.
  std::mutex mu;
  std::optional<runtime::oneshot::Sender<Reply>> sender;
  runtime::BusyToken busy;
  GCancellable* cancellable = g_cancellable_new();
  ~PendingCall() { g_object_unref(cancellable); }

  void finish(Reply reply) {
    // An abandoned call has no sender left, so its reply is dropped. The reset makes sure that at
    // most one reply is sent.
    std::lock_guard lock(mu);
    if (sender) (void)sender->send(std::move(reply));
    sender.reset();
    // After the send: a virtual-time run time must see the reply before it may move time on.
    busy.release();
  }
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes over the box made in BluezBus::call. Its reference kept the PendingCall alive until now,
  // even if the awaiting task has gone.
  std::unique_ptr<std::shared_ptr<PendingCall>> pending(
      static_cast<std::shared_ptr<PendingCall>*>(data));
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(source), result, &error);
  if (reply == nullptr) {
    auto failure = call_error(error);
    g_clear_error(&error);
    (*pending)->finish(std::unexpected(std::move(failure)));
    return;
  }
  (*pending)->finish(Variant(reply));
  g_variant_unref(reply);  // Variant took its own reference
}

}  // namespace

// ---- BluezBus

std::optional<std::string> BluezBus::system_bus_address() {
  // A variable that is set but empty counts as unset.
  if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
      address != nullptr && *address != '\0') {
    return std::string(address);
  }
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined counts as missing.
  if (std::filesystem::exists(kStandardSystemBus, ec)) {
    return std::string("unix:path=") + kStandardSystemBus;
  }
  return std::nullopt;
}

// Blocking. Uses a short-lived connection of its own, so it needs no BluezBus. A failed lookup
// also gives false.
bool BluezBus::service_present(const std::string& address) {
  std::string failure;
  GDBusConnection* connection = open_connection(address, failure);
  if (connection == nullptr) {
    TAVIO_DEBUG(kLog, "[BLE] {}", failure);
    return false;
  }
  const bool present = !name_owner(connection).empty();
  close_connection(connection);
  return present;
}

std::expected<std::shared_ptr<BluezBus>, std::string> BluezBus::connect(
    const std::string& address) {
  // Blocks until the bus thread reports how start_following went. The thread's function holds its
  // own reference to the Impl, so the context, loop and mirror last until the thread has finished
  // with them.
  auto impl = std::make_shared<Impl>();
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  std::promise<std::expected<void, std::string>> started;
  auto ready = started.get_future();
  impl->thread = std::thread([impl, address, started = std::move(started)]() mutable {
    // GDBus delivers signals and replies to the default context of the thread that asked for them,
    // so this has to come before start_following.
    g_main_context_push_thread_default(impl->context);
    auto following = impl->start_following(address);
    const bool ok = following.has_value();
    // connect may return before the loop is running; work queued in that gap waits in the context.
    started.set_value(std::move(following));
    if (ok) g_main_loop_run(impl->loop);
    // Calls queued before the end (a last Disconnect) still go out, then the connection is
    // flushed and closed; what comes back after that has nobody waiting for it.
    while (g_main_context_iteration(impl->context, FALSE)) {
    }
    impl->stop_following();
    // Serves what the close left in the context. A call that arrives this late finds a null
    // connection and is answered as disconnected.
    while (g_main_context_iteration(impl->context, FALSE)) {
    }
    g_main_context_pop_thread_default(impl->context);
  });
  impl->thread_id = impl->thread.get_id();
  auto outcome = ready.get();
  if (!outcome) {
    // The loop was never entered, so the thread ends by itself. It must be joined, because
    // destroying a joinable std::thread terminates the process.
    impl->thread.join();
    return std::unexpected(outcome.error());
  }
  return std::shared_ptr<BluezBus>(new BluezBus(std::move(impl)));
}

BluezBus::BluezBus(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

BluezBus::~BluezBus() {
  // An idle source, not a direct quit: the loop may not be running yet.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop, nullptr);
  // Idle sources rank below the work that run_on_bus queues, so calls already waiting are
  // dispatched before the loop quits. The context takes its own reference to the source, and the
  // next line drops this one.
  g_source_attach(quit, impl_->context);
  g_source_unref(quit);
  // The last user may let go inside a listener, on the bus thread itself.
  if (std::this_thread::get_id() == impl_->thread_id) {
    // A thread cannot join itself. Detached, it still holds the Impl and completes the shutdown
    // after the listener returns.
    impl_->thread.detach();
  } else {
    impl_->thread.join();
  }
}

// Returns copies in path order, so later signals do not alter what the caller holds. The other
// queries copy in the same way.
std::vector<AdapterState> BluezBus::adapters() const {
  std::lock_guard lock(impl_->mu);
  std::vector<AdapterState> out;
  for (const auto& [path, adapter] : impl_->adapters) out.push_back(adapter);
  return out;
}

std::optional<AdapterState> BluezBus::adapter(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  const auto it = impl_->adapters.find(path);
  if (it == impl_->adapters.end()) return std::nullopt;
  return it->second;
}

std::optional<DeviceState> BluezBus::device(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  const auto it = impl_->devices.find(path);
  if (it == impl_->devices.end()) return std::nullopt;
  return it->second;
}

// Looks through all devices, since the link is only the adapter path stored in each. An unknown
// adapter gives an empty list.
std::vector<DeviceState> BluezBus::devices(const std::string& adapter) const {
  std::lock_guard lock(impl_->mu);
  std::vector<DeviceState> out;
  for (const auto& [path, device] : impl_->devices) {
    if (device.adapter == adapter) out.push_back(device);
  }
  return out;
}

std::vector<ServiceState> BluezBus::services(const std::string& device) const {
  std::lock_guard lock(impl_->mu);
  std::vector<ServiceState> out;
  for (const auto& [path, service] : impl_->services) {
    if (service.device == device) out.push_back(service);
  }
  return out;
}

// Expects a service's path as returned by services(). The two queries lock separately, so the
// mirror may change between them.
std::vector<CharacteristicState> BluezBus::characteristics(const std::string& service) const {
  std::lock_guard lock(impl_->mu);
  std::vector<CharacteristicState> out;
  for (const auto& [path, characteristic] : impl_->characteristics) {
    if (characteristic.service == service) out.push_back(characteristic);
  }
  return out;
}

std::optional<CharacteristicState> BluezBus::characteristic(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  const auto it = impl_->characteristics.find(path);
  if (it == impl_->characteristics.end()) return std::nullopt;
  return it->second;
}

// Sends one method call from the bus thread and waits for its reply. A D-Bus error, a timeout and
// a closed connection all come back as a CallError. The body first runs when awaited, so the
// caller must keep the bus alive until then.
boost::asio::awaitable<Reply> BluezBus::call(std::string path, std::string interface,
                                             std::string method, Variant args,
                                             runtime::Duration timeout) {
  auto self = shared_from_this();  // the bus outlives every awaited call
  auto [sender, receiver] = runtime::oneshot::channel<Reply>();
  auto pending = std::make_shared<PendingCall>();
  pending->sender.emplace(std::move(sender));
  // Taken before the work is queued, so at no moment is the call under way without the runtime
  // being held busy. Outside a runtime the token stays empty.
  if (auto* rt = runtime::Runtime::current()) pending->busy = rt->hold_busy();
  // 2.5 s becomes 2500; parts below a millisecond are cut off.
  const int timeout_ms =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
  impl_->run_on_bus([impl = impl_, pending, path = std::move(path),
                     interface = std::move(interface), method = std::move(method),
                     args = std::move(args), timeout_ms] {
    if (impl->connection == nullptr) {
      pending->finish(std::unexpected(CallError{"", "the Bluetooth service connection closed",
                                                CallError::Local::disconnected}));
      return;
    }
    // No reply type is given, so a reply of any shape is accepted and the caller has to check it,
    // as refresh does.
    g_dbus_connection_call(impl->connection, kService, path.c_str(), interface.c_str(),
                           method.c_str(), args.get(), nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms,
                           pending->cancellable, &on_reply,
                           new std::shared_ptr<PendingCall>(pending));
  });
  // An abandoned await cancels the call; its late reply goes nowhere.
  struct CancelUnlessDone {
    std::shared_ptr<PendingCall> pending;
    bool done = false;
    ~CancelUnlessDone() {
      if (done) return;
      // Done before taking the lock, so mu is not held while GLib runs its cancellation handlers.
      g_cancellable_cancel(pending->cancellable);
      std::lock_guard lock(pending->mu);
      pending->sender.reset();
      pending->busy.release();
    }
  } guard{pending};
  auto reply = co_await receiver.recv();
  // Reached only when the wait ended by itself; if the coroutine is destroyed or throws while
  // waiting, the guard cancels the call.
  guard.done = true;
  if (!reply) {
    co_return std::unexpected(
        CallError{"", "the Bluetooth service connection closed", CallError::Local::disconnected});
  }
  co_return std::move(*reply);
}

// Without a reply callback, a failure is reported to nobody, and once the connection is closed the
// message is dropped. The timeout of -1 selects GDBus's default.
void BluezBus::send(std::string path, std::string interface, std::string method, Variant args) {
  impl_->run_on_bus([impl = impl_, path = std::move(path), interface = std::move(interface),
                     method = std::move(method), args = std::move(args)] {
    if (impl->connection == nullptr) return;
    g_dbus_connection_call(impl->connection, kService, path.c_str(), interface.c_str(),
                           method.c_str(), args.get(), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  });
}

boost::asio::awaitable<std::expected<void, CallError>> BluezBus::refresh(
    runtime::Duration timeout) {
  // The empty Variant holds null, which GDBus sends as a call without arguments.
  auto reply = co_await call("/", kObjectManager, "GetManagedObjects", Variant(), timeout);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // call accepts any reply type, while replace_all unpacks the list without checking it.
  if (!is_type(reply->get(), "(a{oa{sa{sv}}})")) {
    co_return std::unexpected(CallError{"org.freedesktop.DBus.Error.InvalidSignature",
                                        "unexpected object list", CallError::Local::none});
  }
  // Applied on the bus thread, in order with the signals.
  auto impl = impl_;
  auto [done, finished] = runtime::oneshot::channel<bool>();
  // std::function needs a copyable callable, so the sender is held through a shared pointer.
  auto holder = std::make_shared<runtime::oneshot::Sender<bool>>(std::move(done));
  impl_->run_on_bus([impl, objects = std::move(*reply), holder] {
    impl->replace_all(objects.get());
    (void)holder->send(true);
  });
  // Waits until the mirror is rebuilt and the listeners are told, so a query made after refresh
  // sees the new objects.
  auto applied = co_await finished.recv();
  (void)applied;
  co_return std::expected<void, CallError>{};
}

std::uint64_t BluezBus::listen(Listener listener) {
  std::lock_guard lock(impl_->listeners_mu);
  // Ids count up from 1 and are not reused after unlisten.
  const auto id = impl_->next_listener++;
  impl_->listeners[id] = std::make_shared<Listener>(std::move(listener));
  return id;
}

// A round that tell has already begun works from its own copy, so the listener may still be called
// after this returns, and what it refers to must last that long. An unknown id does nothing.
void BluezBus::unlisten(std::uint64_t id) {
  std::lock_guard lock(impl_->listeners_mu);
  impl_->listeners.erase(id);
}

}  // namespace tavio::platform::ble::bluez
