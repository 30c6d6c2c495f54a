/*
 * Plays the BlueZ daemon on a D-Bus bus, with PeripheralModel objects standing in for the radio
 * side. A thread with its own GLib context exports the objects and receives method calls, which
 * State::call records, checks for planted faults and carries out under the lock `mu`. Peripherals
 * answer back through a FakePort, which turns their values into property signals and reports how a
 * link ended. Writes run as coroutines on the runtime. Models are told that a link opened or
 * closed only after `mu` is released, because they may call straight back into the port, which
 * takes it.
 */
#include "testing/bluez/fake_bluez.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "runtime/runtime.h"
#include "testing/session_bus.h"

namespace tavio::testing::bluez {

namespace ble = platform::ble;
namespace sim = platform::ble::sim;

namespace {

constexpr const char* kAdapterPath = "/org/bluez/hci0";

// Objects are registered with the interface descriptions parsed from this text. GDBus checks the
// argument types of incoming calls against it, which is why the handlers read parameters without
// checking. A method or property used below has to be declared here first.
constexpr const char* kXml = R"(<node>
<interface name='org.freedesktop.DBus.ObjectManager'>
  <method name='GetManagedObjects'><arg type='a{oa{sa{sv}}}' direction='out'/></method>
  <signal name='InterfacesAdded'><arg type='o'/><arg type='a{sa{sv}}'/></signal>
  <signal name='InterfacesRemoved'><arg type='o'/><arg type='as'/></signal>
</interface>
<interface name='org.bluez.Adapter1'>
  <method name='StartDiscovery'/>
  <method name='StopDiscovery'/>
  <method name='SetDiscoveryFilter'><arg type='a{sv}' direction='in'/></method>
  <property name='Address' type='s' access='read'/>
  <property name='Powered' type='b' access='read'/>
  <property name='Discovering' type='b' access='read'/>
</interface>
<interface name='org.bluez.Device1'>
  <method name='Connect'/>
  <method name='Disconnect'/>
  <property name='Address' type='s' access='read'/>
  <property name='Adapter' type='o' access='read'/>
  <property name='Name' type='s' access='read'/>
  <property name='RSSI' type='n' access='read'/>
  <property name='UUIDs' type='as' access='read'/>
  <property name='Connected' type='b' access='read'/>
  <property name='ServicesResolved' type='b' access='read'/>
</interface>
<interface name='org.bluez.GattService1'>
  <property name='UUID' type='s' access='read'/>
  <property name='Device' type='o' access='read'/>
  <property name='Primary' type='b' access='read'/>
</interface>
<interface name='org.bluez.GattCharacteristic1'>
  <method name='WriteValue'><arg type='ay' direction='in'/><arg type='a{sv}' direction='in'/></method>
  <method name='StartNotify'/>
  <method name='StopNotify'/>
  <property name='UUID' type='s' access='read'/>
  <property name='Service' type='o' access='read'/>
  <property name='Flags' type='as' access='read'/>
  <property name='Notifying' type='b' access='read'/>
  <property name='Value' type='ay' access='read'/>
</interface>
</node>)";

constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kService = "org.bluez.GattService1";
constexpr const char* kCharacteristic = "org.bluez.GattCharacteristic1";

// Colons are not allowed in a D-Bus object path, so "AA:BB" becomes "/org/bluez/hci0/dev_AA_BB".
// The same string is the key in `devices`, so each lookup by id has to go through this function.
std::string device_path(const std::string& id) {
  std::string name = id;
  for (char& c : name) {
    if (c == ':') c = '_';
  }
  return std::string(kAdapterPath) + "/dev_" + name;
}

// "/org/bluez/hci0/dev_AA_BB" gives "dev_AA_BB", and the root path "/" gives an empty string.
std::string last_part(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The result is a floating reference, which the builder or tuple it is added to takes over.
GVariant* string_list(const std::vector<std::string>& items) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& item : items) g_variant_builder_add(&b, "s", item.c_str());
  return g_variant_builder_end(&b);
}

// The bytes are copied, so the argument may be a temporary. An empty one gives an empty array.
GVariant* byte_array(const ble::Bytes& bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// Several bits give several flags, in this fixed order: read and notify together become {"read",
// "notify"}.
std::vector<std::string> flags_of(std::uint32_t properties) {
  std::vector<std::string> out;
  if (properties & ble::property::kRead) out.emplace_back("read");
  if (properties & ble::property::kWriteWithoutResponse) out.emplace_back("write-without-response");
  if (properties & ble::property::kWrite) out.emplace_back("write");
  if (properties & ble::property::kNotify) out.emplace_back("notify");
  if (properties & ble::property::kIndicate) out.emplace_back("indicate");
  return out;
}

// A method invocation answered exactly once; one never answered gets an error when dropped.
class Answer {
 public:
  explicit Answer(GDBusMethodInvocation* invocation) : invocation_(invocation) {
    g_object_ref(invocation_);
  }
  // The source is left empty, so its destructor sends nothing and the duty to answer moves along
  // with the object.
  Answer(Answer&& other) noexcept : invocation_(std::exchange(other.invocation_, nullptr)) {}
  Answer& operator=(Answer&&) = delete;
  // Does nothing after an answer. Otherwise the caller gets this error instead of waiting for its
  // own timeout.
  ~Answer() { error("org.bluez.Error.Failed", "the fake went away"); }
  // Clears the pointer before replying, which makes a second answer a no-op. A null value sends an
  // empty reply.
  void ok(GVariant* value = nullptr) {
    if (!invocation_) return;
    g_dbus_method_invocation_return_value(std::exchange(invocation_, nullptr), value);
  }
  void error(const std::string& name, const std::string& message) {
    if (!invocation_) return;
    g_dbus_method_invocation_return_dbus_error(std::exchange(invocation_, nullptr), name.c_str(),
                                               message.c_str());
  }

 private:
  GDBusMethodInvocation* invocation_;
};

// A planted outcome for one call. When `hang` is set the call is kept unanswered and the name and
// message are not used.
struct Fault {
  bool hang = false;
  std::string name;
  std::string message;
};

}  // namespace

class FakePort;

// The state shared by the fake's thread, the test's threads and the ports. The members after `mu`
// are guarded by it. Ports and queued tasks hold weak references, so they do not keep the state
// alive and do nothing once it is gone.
struct FakeBluez::State : std::enable_shared_from_this<FakeBluez::State> {
  struct Characteristic {
    std::string path;
    ble::Uuid uuid;
    std::uint32_t properties = 0;
    bool notifying = false;
    guint registration = 0;
  };
  struct Service {
    std::string path;
    ble::Uuid uuid;
    guint registration = 0;
    std::vector<Characteristic> characteristics;
  };
  // With `down` there is no link, and with `up` it works. In the other two the device still shows
  // as connected on the bus, but writes are left unanswered (silent) or fail (unreachable).
  enum class Phase { down, up, silent, unreachable };
  struct Device {
    std::string id;
    std::string path;
    std::shared_ptr<sim::PeripheralModel> model;
    guint registration = 0;  // 0: no object on the bus
    bool connected = false;
    bool resolved = false;
    Phase phase = Phase::down;
    // Made anew for each link, so its address identifies the link: a port kept from an earlier one
    // no longer matches.
    std::shared_ptr<FakePort> port;
    std::vector<Service> services;
  };

  runtime::Runtime& runtime;
  // A private context, so that the bus callbacks and queued work run on the fake's thread and not
  // in a test's own main loop.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  std::thread::id thread_id;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  std::optional<BusConnection> bus;
  guint root_registration = 0;
  guint adapter_registration = 0;

  mutable std::mutex mu;
  bool powered = true;
  bool discovering = false;
  std::string transport;
  std::map<std::string, Device> devices;  // by path
  std::map<std::string, std::deque<Fault>> faults;
  std::vector<std::string> calls;
  std::string last_caller;
  std::vector<Answer> held;  // hung calls, answered with an error at the end
  // Never reset, so object paths are not reused when a device connects again.
  int next_handle = 0x10;

  explicit State(runtime::Runtime& rt) : runtime(rt) {}
  // The thread must have been joined by now, since destroying a joinable std::thread ends the
  // program.
  ~State() {
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  GDBusConnection* connection() const { return bus->get(); }

  // Runs `work` on the fake's thread and returns when it is done. On that thread it runs at once,
  // because waiting for itself would never end. The loop must be running, and the caller must not
  // hold `mu` if `work` locks it.
  void on_thread(std::function<void()> work) {
    if (std::this_thread::get_id() == thread_id) {
      work();
      return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing by reference is fine here because this function does not return before the task
    // has run. The source owns the boxed function and deletes it through the destroy callback.
    auto* boxed = new std::function<void()>([&] {
      work();
      done.set_value();
    });
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // Attaching gives the context its own reference, so the one from creation is dropped next.
    g_source_attach(source, context);
    g_source_unref(source);
    finished.wait();
  }

  // Queues `work` and returns without waiting, so `work` must own or weakly hold what it uses. As
  // an idle source it runs after ready sources of higher priority, and tasks queued this way keep
  // their order.
  void later(std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
  }

  // ---- signals (the lock is held by every caller, so signals keep the order of the changes)

  void emit(const std::string& path, const char* interface, const char* signal,
            GVariant* parameters) {
    // No destination is given, so the signal goes to every subscriber on the bus. A floating
    // `parameters` is taken over by the call.
    g_dbus_connection_emit_signal(connection(), nullptr, path.c_str(), interface, signal,
                                  parameters, nullptr);
  }

  // Sends the new value of one property. The null stands for an empty list of invalidated
  // properties, as the value itself is always included.
  void changed(const std::string& path, const char* interface, const char* name, GVariant* value) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", name, value);
    emit(path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
         g_variant_new("(sa{sv}as)", interface, &props, nullptr));
  }

  // Announces one interface of one object. The signal comes from "/", where the object manager
  // lives, and not from the object's own path.
  void added(const std::string& path, const char* interface, GVariant* properties) {
    GVariantBuilder interfaces;
    g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
    g_variant_builder_add(&interfaces, "{s@a{sv}}", interface, properties);
    emit("/", kObjectManager, "InterfacesAdded",
         g_variant_new("(oa{sa{sv}})", path.c_str(), &interfaces));
  }

  void removed(const std::string& path, const char* interface) {
    const std::vector<std::string> names{interface};
    emit("/", kObjectManager, "InterfacesRemoved",
         g_variant_new("(o@as)", path.c_str(), string_list(names)));
  }

  // ---- properties

  GVariant* adapter_properties() const {
    // Needs the lock, like the other property builders, and returns a floating variant that the
    // caller must consume or sink.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "Address", g_variant_new_string("00:1A:7D:DA:71:13"));
    g_variant_builder_add(&b, "{sv}", "Powered", g_variant_new_boolean(powered));
    g_variant_builder_add(&b, "{sv}", "Discovering", g_variant_new_boolean(discovering));
    return g_variant_builder_end(&b);
  }

  // The advertisement is read from the model at each call, so name and signal strength are current
  // ones. Without an advertised name the property is left out, and is not sent as an empty string.
  GVariant* device_properties(const Device& device) const {
    const auto ad = device.model->advertisement();
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "Address", g_variant_new_string(device.id.c_str()));
    g_variant_builder_add(&b, "{sv}", "Adapter", g_variant_new_object_path(kAdapterPath));
    if (ad.name) g_variant_builder_add(&b, "{sv}", "Name", g_variant_new_string(ad.name->c_str()));
    g_variant_builder_add(&b, "{sv}", "RSSI", g_variant_new_int16(ad.rssi));
    // These are the advertised services, visible before any connection. The service objects appear
    // later, through export_gatt.
    g_variant_builder_add(&b, "{sv}", "UUIDs", string_list(ad.services));
    g_variant_builder_add(&b, "{sv}", "Connected", g_variant_new_boolean(device.connected));
    g_variant_builder_add(&b, "{sv}", "ServicesResolved", g_variant_new_boolean(device.resolved));
    return g_variant_builder_end(&b);
  }

  GVariant* service_properties(const Device& device, const Service& service) const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "UUID",
                          g_variant_new_string(service.uuid.to_string().c_str()));
    g_variant_builder_add(&b, "{sv}", "Device", g_variant_new_object_path(device.path.c_str()));
    g_variant_builder_add(&b, "{sv}", "Primary", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&b);
  }

  GVariant* characteristic_properties(const Service& service, const Characteristic& c) const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "UUID", g_variant_new_string(c.uuid.to_string().c_str()));
    g_variant_builder_add(&b, "{sv}", "Service", g_variant_new_object_path(service.path.c_str()));
    g_variant_builder_add(&b, "{sv}", "Flags", string_list(flags_of(c.properties)));
    g_variant_builder_add(&b, "{sv}", "Notifying", g_variant_new_boolean(c.notifying));
    // Reading this property gives an empty array. Notified values travel only in the
    // PropertiesChanged signal that notify sends.
    g_variant_builder_add(&b, "{sv}", "Value", byte_array({}));
    return g_variant_builder_end(&b);
  }

  // The object at `path`: its device, service and characteristic (lock held).
  struct Found {
    Device* device = nullptr;
    Service* service = nullptr;
    Characteristic* characteristic = nullptr;
  };
  // Fills in as much as the path names: a characteristic's path gives its service and device too,
  // while the adapter or an unknown path gives nothing. The pointers go stale when the services
  // are rebuilt or cleared, so they must not be kept beyond the lock.
  Found find(const std::string& path) {
    for (auto& [device_path, device] : devices) {
      if (path == device_path) return {&device, nullptr, nullptr};
      // The added slash keeps a device whose path merely begins with the same characters from
      // matching.
      if (!path.starts_with(device_path + "/")) continue;
      for (auto& service : device.services) {
        if (path == service.path) return {&device, &service, nullptr};
        for (auto& c : service.characteristics) {
          if (path == c.path) return {&device, &service, &c};
        }
      }
    }
    return {};
  }

  // ---- objects (on the fake's thread, lock held)

  void export_device(Device& device) {
    // Already on the bus: no second registration and no second InterfacesAdded.
    if (device.registration != 0) return;
    // The object is registered before it is announced, so a client that reacts to the signal finds
    // it. The registration holds `this` as a plain pointer and must be removed before the state
    // goes away.
    device.registration = g_dbus_connection_register_object(
        connection(), device.path.c_str(), g_dbus_node_info_lookup_interface(node, kDevice),
        &kVtable, this, nullptr, nullptr);
    added(device.path, kDevice, device_properties(device));
  }

  void unexport_device(Device& device) {
    if (device.registration == 0) return;
    g_dbus_connection_unregister_object(connection(), device.registration);
    // Zero marks the device as off the bus, so that a later discovery can export it again.
    device.registration = 0;
    removed(device.path, kDevice);
  }

  // Builds the whole tree first and registers it afterwards, so each path is settled before it is
  // announced. A service is announced before its characteristics. The first device to resolve,
  // with one service of two characteristics, gets service0010, char0011 and char0012.
  void export_gatt(Device& device) {
    device.services.clear();
    for (const auto& spec : device.model->services()) {
      Service service;
      service.path = device.path + "/" + handle_name("service");
      service.uuid = spec.uuid;
      for (const auto& c : spec.characteristics) {
        Characteristic characteristic;
        characteristic.path = service.path + "/" + handle_name("char");
        characteristic.uuid = c.uuid;
        characteristic.properties = c.properties;
        service.characteristics.push_back(characteristic);
      }
      device.services.push_back(std::move(service));
    }
    for (auto& service : device.services) {
      service.registration = g_dbus_connection_register_object(
          connection(), service.path.c_str(), g_dbus_node_info_lookup_interface(node, kService),
          &kVtable, this, nullptr, nullptr);
      added(service.path, kService, service_properties(device, service));
      for (auto& c : service.characteristics) {
        c.registration = g_dbus_connection_register_object(
            connection(), c.path.c_str(), g_dbus_node_info_lookup_interface(node, kCharacteristic),
            &kVtable, this, nullptr, nullptr);
        added(c.path, kCharacteristic, characteristic_properties(service, c));
      }
    }
  }

  // Takes the tree down in the opposite direction, characteristics before their service. It ends
  // by clearing the list, which invalidates pointers obtained from find.
  void unexport_gatt(Device& device) {
    for (auto& service : device.services) {
      for (auto& c : service.characteristics) {
        g_dbus_connection_unregister_object(connection(), c.registration);
        removed(c.path, kCharacteristic);
      }
      g_dbus_connection_unregister_object(connection(), service.registration);
      removed(service.path, kService);
    }
    device.services.clear();
  }

  // The counter is shared by services and characteristics and printed as at least four hex digits:
  // 0x10 with "service" gives "service0010".
  std::string handle_name(const char* kind) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04x", kind, next_handle++);
    return name;
  }

  // ---- links

  void open_link(Device& device);
  // The link is over (lock held): the objects and properties follow, then the peripheral.
  std::shared_ptr<sim::PeripheralModel> close_link(Device& device) {
    // Null tells the caller that there was no link to close. Otherwise the model is returned so
    // that the caller can run link_closed on it after unlocking, once per link.
    if (device.phase == Phase::down) return nullptr;
    device.phase = Phase::down;
    // From here on the old port fails the identity checks in notify, end_link and port_open, even
    // if the peripheral still holds it.
    device.port.reset();
    unexport_gatt(device);
    // The link can end before the queued task has resolved the services, and then there is no
    // change to announce.
    if (device.resolved) {
      device.resolved = false;
      changed(device.path, kDevice, "ServicesResolved", g_variant_new_boolean(FALSE));
    }
    device.connected = false;
    changed(device.path, kDevice, "Connected", g_variant_new_boolean(FALSE));
    return device.model;
  }

  void end_link(const std::string& path, sim::LinkEnd how, const FakePort* port);
  void notify(const std::string& path, const ble::Uuid& characteristic, ble::Bytes value,
              const FakePort* port);
  // Takes the lock itself, so it must not be called with `mu` held. A silent or unreachable link
  // counts as closed, as does a port from an earlier link.
  bool port_open(const std::string& path, const FakePort* port) const {
    std::lock_guard lock(mu);
    const auto it = devices.find(path);
    return it != devices.end() && it->second.port.get() == port && it->second.phase == Phase::up;
  }

  // ---- calls

  std::optional<Fault> take_fault(const std::string& method) {
    // Faults are matched by method name alone, whatever the object, and used up in the order they
    // were planted: after two for "Connect" the next two calls get them and the third is handled
    // normally.
    auto it = faults.find(method);
    if (it == faults.end() || it->second.empty()) return std::nullopt;
    Fault fault = std::move(it->second.front());
    it->second.pop_front();
    return fault;
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar* path,
                      const gchar* interface, const gchar* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    {
      // The scope ends before State::call, which locks the same non-recursive mutex again.
      std::lock_guard lock(self->mu);
      self->last_caller = sender != nullptr ? sender : "";
    }
    self->call(path, interface, method, parameters, Answer(invocation));
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                          const gchar* property, GError** error, gpointer data) {
    // Builds the full property set and picks one entry, so a single read agrees with what
    // GetManagedObjects reports.
    auto* self = static_cast<State*>(data);
    std::lock_guard lock(self->mu);
    GVariant* all = nullptr;
    const std::string_view i(interface);
    if (i == kAdapter) {
      all = self->adapter_properties();
    } else {
      const auto found = self->find(path);
      if (i == kDevice && found.device) all = self->device_properties(*found.device);
      if (i == kService && found.service)
        all = self->service_properties(*found.device, *found.service);
      if (i == kCharacteristic && found.characteristic)
        all = self->characteristic_properties(*found.service, *found.characteristic);
    }
    GVariant* value = nullptr;
    if (all != nullptr) {
      // The builders return floating references. Sinking takes ownership, so the unref frees the
      // set, while the looked-up value has its own reference to hand to GDBus.
      g_variant_ref_sink(all);
      value = g_variant_lookup_value(all, property, nullptr);
      g_variant_unref(all);
    }
    // GDBus needs the error set when no value is returned. This happens, for example, for the Name
    // of a device that advertises none.
    if (value == nullptr) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No such property '%s'",
                  property);
    }
    return value;
  }

  void call(const std::string& path, std::string_view interface, std::string_view method,
            GVariant* parameters, Answer answer);
  void write_value(Device& device, Characteristic& c, GVariant* parameters, Answer answer);

  static const GDBusInterfaceVTable kVtable;
};

// The null is the property setter: all declared properties are read-only.
const GDBusInterfaceVTable FakeBluez::State::kVtable = {
    &FakeBluez::State::on_call, &FakeBluez::State::on_get, nullptr, {}};

// The peripheral's way back: notifications while its link is up, and the ends of the link.
class FakePort final : public sim::LinkPort {
 public:
  // The reference is weak because the state owns the port through its device; a strong one would
  // form a cycle. A port that outlives the fake ignores calls and reports itself closed.
  FakePort(std::weak_ptr<FakeBluez::State> state, std::string path)
      : state_(std::move(state)), path_(std::move(path)) {}
  // Passing `this` lets the state tell the present link's port from an old one on the same path.
  void notify(const ble::Uuid& characteristic, ble::Bytes value) override {
    if (auto state = state_.lock()) state->notify(path_, characteristic, std::move(value), this);
  }
  void end(sim::LinkEnd how) override {
    if (auto state = state_.lock()) state->end_link(path_, how, this);
  }
  bool is_open() const override {
    auto state = state_.lock();
    return state && state->port_open(path_, this);
  }

 private:
  std::weak_ptr<FakeBluez::State> state_;
  const std::string path_;
};

// Called with the lock held. The caller must pass the new port to the model once it has unlocked.
void FakeBluez::State::open_link(Device& device) {
  device.phase = Phase::up;
  device.port = std::make_shared<FakePort>(weak_from_this(), device.path);
  device.connected = true;
  changed(device.path, kDevice, "Connected", g_variant_new_boolean(TRUE));
}

void FakeBluez::State::end_link(const std::string& path, sim::LinkEnd how, const FakePort* port) {
  std::shared_ptr<sim::PeripheralModel> closed;
  {
    std::lock_guard lock(mu);
    const auto it = devices.find(path);
    // An end reported through the port of an earlier link must not close the present one.
    if (it == devices.end() || it->second.port.get() != port) return;
    auto& device = it->second;
    switch (how) {
      case sim::LinkEnd::disconnected:
        closed = close_link(device);
        break;
      case sim::LinkEnd::silent:
        // Only the phase changes, so the bus still shows the device as connected and a client
        // learns of the trouble when it writes. The phase set first stays until the link closes.
        if (device.phase == Phase::up) device.phase = Phase::silent;
        break;
      case sim::LinkEnd::unreachable:
        if (device.phase == Phase::up) device.phase = Phase::unreachable;
        break;
    }
  }
  // Called without the lock, since the model may use its port in response.
  if (closed) closed->link_closed();
}

// The value is dropped unless it comes from the current port, the link is up and a client has
// started notifications. If several services have a characteristic with this UUID, each one that
// is notifying sends the signal.
void FakeBluez::State::notify(const std::string& path, const ble::Uuid& characteristic,
                              ble::Bytes value, const FakePort* port) {
  std::lock_guard lock(mu);
  const auto it = devices.find(path);
  if (it == devices.end() || it->second.port.get() != port || it->second.phase != Phase::up) return;
  for (auto& service : it->second.services) {
    for (auto& c : service.characteristics) {
      if (c.uuid == characteristic && c.notifying) {
        changed(c.path, kCharacteristic, "Value", byte_array(value));
      }
    }
  }
}

// Handles one method call from start to end. State changes, signals and most answers happen under
// the lock; the models to inform are collected in the locals and called at the end, without it.
void FakeBluez::State::call(const std::string& path, std::string_view interface,
                            std::string_view method, GVariant* parameters, Answer answer) {
  std::shared_ptr<sim::PeripheralModel> opened;
  std::shared_ptr<FakePort> opened_port;
  std::shared_ptr<sim::PeripheralModel> closed;
  {
    std::lock_guard lock(mu);
    // Recorded before the fault check, so calls that are made to fail or hang are counted too. An
    // entry looks like "Connect dev_AA_BB".
    calls.push_back(std::string(method) + " " + last_part(path));
    // A planted fault replaces the whole call: nothing changes and no signal is sent.
    if (auto fault = take_fault(std::string(method))) {
      if (fault->hang) {
        held.push_back(std::move(answer));
      } else {
        answer.error(fault->name, fault->message);
      }
      return;
    }
    if (interface == kObjectManager) {
      GVariantBuilder objects;
      g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
      auto add = [&](const std::string& object, const char* name, GVariant* props) {
        GVariantBuilder interfaces;
        g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
        g_variant_builder_add(&interfaces, "{s@a{sv}}", name, props);
        g_variant_builder_add(&objects, "{oa{sa{sv}}}", object.c_str(), &interfaces);
      };
      add(kAdapterPath, kAdapter, adapter_properties());
      for (const auto& [p, device] : devices) {
        // Devices not yet found by discovery are unknown to clients, so they are left out.
        if (device.registration == 0) continue;
        add(p, kDevice, device_properties(device));
        for (const auto& service : device.services) {
          add(service.path, kService, service_properties(device, service));
          for (const auto& c : service.characteristics) {
            add(c.path, kCharacteristic, characteristic_properties(service, c));
          }
        }
      }
      answer.ok(g_variant_new("(a{oa{sa{sv}}})", &objects));
      return;
    }
    if (interface == kAdapter) {
      // Handled before the power check, so the filter can be set while the adapter is off.
      if (method == "SetDiscoveryFilter") {
        GVariant* filter = g_variant_get_child_value(parameters, 0);
        const gchar* value = nullptr;
        // "&s" borrows the string from `filter`, so it has to be copied before the unref. A filter
        // without a transport clears the stored one.
        transport = g_variant_lookup(filter, "Transport", "&s", &value) ? value : "";
        g_variant_unref(filter);
        answer.ok();
      } else if (!powered) {
        answer.error("org.bluez.Error.NotReady", "Resource Not Ready");
      } else if (method == "StartDiscovery") {
        discovering = true;
        changed(kAdapterPath, kAdapter, "Discovering", g_variant_new_boolean(TRUE));
        // Every device in range advertises: new ones appear, known ones report a fresh RSSI.
        for (auto& [p, device] : devices) {
          if (device.registration == 0) {
            export_device(device);
          } else {
            changed(p, kDevice, "RSSI", g_variant_new_int16(device.model->advertisement().rssi));
          }
        }
        answer.ok();
      } else if (method == "StopDiscovery") {
        if (!discovering) {
          answer.error("org.bluez.Error.Failed", "No discovery started");
        } else {
          discovering = false;
          changed(kAdapterPath, kAdapter, "Discovering", g_variant_new_boolean(FALSE));
          answer.ok();
        }
      }
      return;
    }
    const auto found = find(path);
    // A device that is in the map but not on the bus is treated like one that does not exist.
    if (found.device == nullptr || found.device->registration == 0) {
      answer.error("org.freedesktop.DBus.Error.UnknownObject", "No such object");
      return;
    }
    Device& device = *found.device;
    if (interface == kDevice && method == "Connect") {
      if (!powered) {
        answer.error("org.bluez.Error.NotReady", "Resource Not Ready");
        return;
      }
      // Connecting again over an existing link succeeds without opening a second one, and the
      // model is not told again.
      if (device.phase == Phase::down) {
        open_link(device);
        opened = device.model;
        opened_port = device.port;
      }
      // The answer goes out before the services exist on the bus, so a client has to wait for
      // ServicesResolved before it uses them.
      answer.ok();
      // The services come after the connection, as the daemon resolves them.
      std::weak_ptr<State> weak = weak_from_this();
      // Copied because the task runs after this call has returned and `device` may no longer be
      // usable. The task looks the device up again by path.
      const std::string device_path = device.path;
      later([weak, device_path] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mu);
        const auto it = self->devices.find(device_path);
        // The link may have closed in the meantime, or an earlier task may have resolved it. Two
        // quick Connect calls queue two tasks, and the second must not export the services again.
        if (it == self->devices.end() || it->second.phase == Phase::down || it->second.resolved)
          return;
        self->export_gatt(it->second);
        it->second.resolved = true;
        self->changed(device_path, kDevice, "ServicesResolved", g_variant_new_boolean(TRUE));
      });
    } else if (interface == kDevice && method == "Disconnect") {
      // Without a link this returns null and the call still succeeds.
      closed = close_link(device);
      answer.ok();
    } else if (found.characteristic != nullptr) {
      auto& c = *found.characteristic;
      if (device.phase == Phase::down) {
        answer.error("org.bluez.Error.NotConnected", "Not Connected");
      } else if (method == "StartNotify") {
        // One notify session per characteristic: a second start is refused, and so is a stop
        // without a start.
        if (c.notifying) {
          answer.error("org.bluez.Error.InProgress", "Notify request already in progress");
        } else {
          c.notifying = true;
          changed(c.path, kCharacteristic, "Notifying", g_variant_new_boolean(TRUE));
          answer.ok();
        }
      } else if (method == "StopNotify") {
        if (!c.notifying) {
          answer.error("org.bluez.Error.Failed", "No notify session started");
        } else {
          c.notifying = false;
          changed(c.path, kCharacteristic, "Notifying", g_variant_new_boolean(FALSE));
          answer.ok();
        }
      } else if (method == "WriteValue") {
        write_value(device, c, parameters, std::move(answer));
      }
    } else {
      answer.error("org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
    }
  }
  // The lock is released here, so the model may send values or end the link from inside these
  // callbacks. A single call sets at most one of the two.
  if (opened) opened->link_opened(opened_port);
  if (closed) closed->link_closed();
}

namespace {

// Parameters are taken by value so that the coroutine owns them after write_value has returned. If
// it is dropped before finishing, the last reference to the answer goes with it and the caller
// gets the error from Answer's destructor.
boost::asio::awaitable<void> run_write(std::shared_ptr<sim::PeripheralModel> model,
                                       ble::Uuid characteristic, ble::Bytes value,
                                       ble::WriteOption option, std::shared_ptr<Answer> answer) {
  const auto result = co_await model->on_write(characteristic, std::move(value), option);
  // A failure of the model itself comes first; below it the write did complete with a GATT status,
  // which is mapped to the matching BlueZ error.
  if (!result) {
    answer->error("org.bluez.Error.Failed", result.error().message);
    co_return;
  }
  switch (*result) {
    case ble::GattStatus::success:
      answer->ok();
      break;
    case ble::GattStatus::access_denied:
      answer->error("org.bluez.Error.NotPermitted", "Write not permitted");
      break;
    case ble::GattStatus::protocol_error:
      answer->error("org.bluez.Error.Failed", "Operation failed with ATT error: 0x0e");
      break;
    case ble::GattStatus::unreachable:
      answer->error("org.bluez.Error.NotConnected", "Not Connected");
      break;
  }
}

}  // namespace

// Runs with the lock held by State::call. The phase decides first, so the model does not see a
// write on a silent or unreachable link.
void FakeBluez::State::write_value(Device& device, Characteristic& c, GVariant* parameters,
                                   Answer answer) {
  if (device.phase == Phase::silent) {
    held.push_back(std::move(answer));  // the device went quiet: no answer, ever
    return;
  }
  if (device.phase == Phase::unreachable) {
    answer.error("org.bluez.Error.Failed", "Not connected");
    return;
  }
  GVariant* bytes = g_variant_get_child_value(parameters, 0);
  GVariant* options = g_variant_get_child_value(parameters, 1);
  gsize length = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &length, 1));
  // The data pointer leads into `bytes`, so the value is copied before the unref below.
  ble::Bytes value(data, data + length);
  const gchar* type = nullptr;
  // Only the type "command" means a write without response. A missing or different type is a write
  // with response.
  const bool command =
      g_variant_lookup(options, "type", "&s", &type) && std::string_view(type) == "command";
  g_variant_unref(bytes);
  g_variant_unref(options);
  // Detached on the runtime, so a slow peripheral blocks neither the fake's thread nor the lock.
  // The answer is sent when the coroutine finishes.
  runtime.spawn_detached(
      run_write(device.model, c.uuid, std::move(value),
                command ? ble::WriteOption::without_response : ble::WriteOption::with_response,
                std::make_shared<Answer>(std::move(answer))),
      "fake-bluez-write");
}

// ---- FakeBluez

std::expected<std::unique_ptr<FakeBluez>, std::string> FakeBluez::start(const std::string& address,
                                                                        runtime::Runtime& runtime) {
  // Brings up the thread and waits for its verdict, an empty string meaning success. Capturing
  // `started` by reference works because this function does not return before the value is set.
  auto state = std::make_shared<State>(runtime);
  std::promise<std::string> started;
  auto ready = started.get_future();
  state->thread = std::thread([state, address, &started] {
    // Must come before the bus is opened and the objects are registered, as GDBus delivers
    // callbacks to the context that was the thread's default at that time.
    g_main_context_push_thread_default(state->context);
    std::string failure;
    auto bus = BusConnection::open(address);
    if (!bus) {
      failure = bus.error();
    } else {
      state->bus.emplace(std::move(*bus));
      state->root_registration = g_dbus_connection_register_object(
          state->connection(), "/", g_dbus_node_info_lookup_interface(state->node, kObjectManager),
          &State::kVtable, state.get(), nullptr, nullptr);
      state->adapter_registration = g_dbus_connection_register_object(
          state->connection(), kAdapterPath,
          g_dbus_node_info_lookup_interface(state->node, kAdapter), &State::kVtable, state.get(),
          nullptr, nullptr);
      // The name is requested after the root and adapter are registered, so a client that reacts
      // to its appearance finds them. If the call fails, `answer` stays 0 and is treated like a
      // refusal.
      GVariant* reply = g_dbus_connection_call_sync(
          state->connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
          "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.bluez", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 answer = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
      }
      if (answer != 1) failure = "org.bluez is owned by someone else on this bus";
    }
    const bool ok = failure.empty();
    // After this start() may return, so `started` must not be used again on this thread.
    started.set_value(failure);
    // After a failure the loop is skipped and the thread goes directly to the cleanup below.
    if (ok) g_main_loop_run(state->loop);
    {
      std::lock_guard lock(state->mu);
      // Dropping the held answers sends their errors, which has to happen while the connection is
      // still open.
      state->held.clear();
    }
    if (state->bus) {
      // The registrations hold a plain pointer to the state, so they are removed before the
      // connection is given up. The flush then sends out the last signals and errors.
      for (auto& [path, device] : state->devices) {
        for (auto& service : device.services) {
          for (auto& c : service.characteristics)
            g_dbus_connection_unregister_object(state->connection(), c.registration);
          g_dbus_connection_unregister_object(state->connection(), service.registration);
        }
        if (device.registration != 0)
          g_dbus_connection_unregister_object(state->connection(), device.registration);
      }
      if (state->adapter_registration != 0)
        g_dbus_connection_unregister_object(state->connection(), state->adapter_registration);
      if (state->root_registration != 0)
        g_dbus_connection_unregister_object(state->connection(), state->root_registration);
      g_dbus_connection_flush_sync(state->connection(), nullptr, nullptr);
      state->bus.reset();
    }
    // Dispatches what is still ready without blocking, so leftover tasks run and their boxed
    // functions are freed.
    while (g_main_context_iteration(state->context, FALSE)) {
    }
    g_main_context_pop_thread_default(state->context);
  });
  state->thread_id = state->thread.get_id();
  const auto failure = ready.get();
  if (!failure.empty()) {
    // Joined before the state is released, because the state owns the thread object.
    state->thread.join();
    return std::unexpected(failure);
  }
  return std::unique_ptr<FakeBluez>(new FakeBluez(std::move(state)));
}

FakeBluez::FakeBluez(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Shuts down in a fixed order: links are closed on the fake's thread while the loop still runs,
// the models are told without the lock, and then the loop is stopped and the thread's own cleanup
// is awaited.
FakeBluez::~FakeBluez() {
  std::vector<std::shared_ptr<sim::PeripheralModel>> closed;
  state_->on_thread([&] {
    std::lock_guard lock(state_->mu);
    for (auto& [path, device] : state_->devices) {
      if (auto model = state_->close_link(device)) closed.push_back(std::move(model));
    }
  });
  for (auto& model : closed) model->link_closed();
  // Queued like other work, so tasks queued before it still get their turn.
  state_->later([loop = state_->loop] { g_main_loop_quit(loop); });
  state_->thread.join();
}

// A known device is on the bus at once, as if found earlier. Others appear with the next
// StartDiscovery, or immediately when discovery is already running.
void FakeBluez::add_peripheral(std::shared_ptr<sim::PeripheralModel> model, bool known) {
  state_->on_thread([&] {
    std::lock_guard lock(state_->mu);
    State::Device device;
    // The id is read before the model is moved into the device.
    device.id = model->advertisement().id;
    device.path = device_path(device.id);
    device.model = std::move(model);
    auto& stored = state_->devices[device.path] = std::move(device);
    if (known || state_->discovering) state_->export_device(stored);
  });
}

// The link is closed before the device object goes, so clients see the disconnect first. The entry
// stays in the map, and the next StartDiscovery brings the device back.
void FakeBluez::forget(const std::string& id) {
  std::shared_ptr<sim::PeripheralModel> closed;
  state_->on_thread([&] {
    std::lock_guard lock(state_->mu);
    const auto it = state_->devices.find(device_path(id));
    if (it == state_->devices.end()) return;
    closed = state_->close_link(it->second);
    state_->unexport_device(it->second);
  });
  if (closed) closed->link_closed();
}

void FakeBluez::set_powered(bool powered) {
  state_->on_thread([&] {
    std::lock_guard lock(state_->mu);
    // Setting the same value again sends no signal. A change affects later calls; open links and a
    // running discovery stay as they are.
    if (state_->powered == powered) return;
    state_->powered = powered;
    state_->changed(kAdapterPath, kAdapter, "Powered", g_variant_new_boolean(powered));
  });
}

namespace {

// Blocks for up to five seconds. A failure is ignored, so callers cannot tell whether the request
// worked.
void call_bus(GDBusConnection* connection, const char* method, GVariant* parameters) {
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

}  // namespace

// Gives up the name alone. The connection, the objects and the links remain, while clients
// watching the name see its owner vanish.
void FakeBluez::leave_bus() {
  call_bus(state_->connection(), "ReleaseName", g_variant_new("(s)", "org.bluez"));
}

void FakeBluez::rejoin_bus() {
  call_bus(state_->connection(), "RequestName", g_variant_new("(su)", "org.bluez", 4u));
}

// Applies to the next call of this method on any object. Repeated use queues up, together with
// hang_next for the same method.
void FakeBluez::fail_next(std::string method, std::string error_name, std::string message) {
  std::lock_guard lock(state_->mu);
  state_->faults[std::move(method)].push_back({false, std::move(error_name), std::move(message)});
}

// The call stays unanswered until the fake shuts down, when it gets an error.
void FakeBluez::hang_next(std::string method) {
  std::lock_guard lock(state_->mu);
  state_->faults[std::move(method)].push_back({true, "", ""});
}

std::vector<std::string> FakeBluez::calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

std::size_t FakeBluez::count(std::string_view method) const {
  std::lock_guard lock(state_->mu);
  std::size_t n = 0;
  for (const auto& call : state_->calls) {
    // The space makes the whole method name match: "Start" does not count "StartNotify char0011".
    if (call.starts_with(std::string(method) + " ")) ++n;
  }
  return n;
}

std::string FakeBluez::last_caller() const {
  std::lock_guard lock(state_->mu);
  return state_->last_caller;
}

// A silent or unreachable link still counts as connected, as on the bus. An unknown id gives
// false.
bool FakeBluez::connected(const std::string& id) const {
  std::lock_guard lock(state_->mu);
  const auto it = state_->devices.find(device_path(id));
  return it != state_->devices.end() && it->second.connected;
}

bool FakeBluez::discovering() const {
  std::lock_guard lock(state_->mu);
  return state_->discovering;
}

// Comes from the last SetDiscoveryFilter, and is empty if there was none or it named no transport.
std::string FakeBluez::discovery_transport() const {
  std::lock_guard lock(state_->mu);
  return state_->transport;
}

}  // namespace tavio::testing::bluez
