// The per-link GATT view of the simulated backend.
#include "platform/ble/sim/sim_gatt.h"

#include "platform/ble/sim/sim_link.h"

namespace tavio::platform::ble::sim {
namespace {

using StatePtr = std::shared_ptr<SimBle::State>;

class SimService;

// Reads its identity and properties from a copied spec but keeps no connection state of its own.
// CCCD values and value handlers live in the shared SimLink, so two objects made for the same
// characteristic see the same subscription.
class SimCharacteristic final : public GattCharacteristic,
                                public std::enable_shared_from_this<SimCharacteristic> {
 public:
  SimCharacteristic(StatePtr world, std::shared_ptr<SimLink> link,
                    std::weak_ptr<GattDeviceService> service, CharacteristicSpec spec)
      : world_(std::move(world)),
        link_(std::move(link)),
        service_(std::move(service)),
        spec_(spec) {}

  Uuid uuid() const override { return spec_.uuid; }

  // The characteristic holds its service weakly and does not keep it alive. Once the last owner of
  // the service lets go, this answers with the closed error.
  PlatformResult<std::shared_ptr<GattDeviceService>> service() const override {
    auto service = service_.lock();
    if (!service) return std::unexpected(closed_error());
    return service;
  }

  PlatformResult<std::uint32_t> properties() const override {
    const auto fault = world_->faults.take("properties");
    // Only the two error kinds matter here. The call is synchronous and has nothing to wait on, so
    // a hang, delay or status fault leaves the real properties in place.
    if (fault && (fault->kind == Fault::Kind::refuse_call || fault->kind == Fault::Kind::fail)) {
      return std::unexpected(fault->error);
    }
    return spec_.properties;
  }

  // Errors come at two levels. A refuse_call fault fails the call itself and no operation starts;
  // any other fault travels into the coroutine and shows when the result is awaited. The other
  // calls returning Started follow the same pattern.
  Started<GattStatus> write_value(Bytes value, WriteOption option) override {
    auto fault = world_->faults.take("write_value");
    if (fault && fault->kind == Fault::Kind::refuse_call) return std::unexpected(fault->error);
    return complete_write(link_, spec_.uuid, std::move(value), option, std::move(fault));
  }

  Started<GattStatus> write_cccd(CccdValue value) override {
    auto fault = world_->faults.take("write_cccd");
    if (fault && fault->kind == Fault::Kind::refuse_call) return std::unexpected(fault->error);
    return complete_cccd_write(link_, spec_.uuid, value, std::move(fault));
  }

  Started<CccdReadResult> read_cccd() override {
    auto fault = world_->faults.take("read_cccd");
    if (fault && fault->kind == Fault::Kind::refuse_call) return std::unexpected(fault->error);
    return complete_cccd_read(link_, spec_.uuid, std::move(fault));
  }

  PlatformResult<RegistrationToken> add_value_changed(ValueHandler handler) override {
    const auto fault = world_->faults.take("add_value_changed");
    // Whatever its kind, a fault makes the registration fail, and the link then never sees the
    // handler.
    if (fault) return std::unexpected(fault->error);
    return link_->add_value_handler(spec_.uuid, std::move(handler));
  }

  PlatformResult<void> remove_value_changed(RegistrationToken token) override {
    // Whether the token was known is ignored, so removing a handler twice still succeeds.
    link_->remove_value_handler(token);
    return {};
  }

 private:
  // Static, with its parameters taken by value: the coroutine frame owns the link and the value,
  // so the write can finish after the caller has dropped the characteristic.
  static Pending<GattStatus> complete_write(std::shared_ptr<SimLink> link, Uuid characteristic,
                                            Bytes value, WriteOption option,
                                            std::optional<Fault> fault) {
    const auto replaced = co_await play(std::move(fault));
    if (replaced && replaced->error) co_return std::unexpected(*replaced->error);
    // A scripted status stands in for the whole write, and the peripheral model never sees the
    // value. After a plain delay `replaced` is empty and the write goes on to the link.
    if (replaced && replaced->status) co_return *replaced->status;
    co_return co_await link->write(characteristic, std::move(value), option);
  }

  static Pending<GattStatus> complete_cccd_write(std::shared_ptr<SimLink> link, Uuid characteristic,
                                                 CccdValue value, std::optional<Fault> fault) {
    const auto replaced = co_await play(std::move(fault));
    if (replaced && replaced->error) co_return std::unexpected(*replaced->error);
    if (replaced && replaced->status) co_return *replaced->status;
    // A silent peer gives no answer, so the write waits as a hanging fault does until its caller
    // cancels it. Without this, set_cccd would report unreachable at once, as it does for every
    // phase but up.
    if (link->phase() == SimLink::Phase::silent) {
      std::optional<Fault> forever = Fault::hanging();
      const auto never = co_await play(std::move(forever));
      (void)never;
    }
    co_return link->set_cccd(characteristic, value);
  }

  static Pending<CccdReadResult> complete_cccd_read(std::shared_ptr<SimLink> link,
                                                    Uuid characteristic,
                                                    std::optional<Fault> fault) {
    const auto replaced = co_await play(std::move(fault));
    if (replaced && replaced->error) co_return std::unexpected(*replaced->error);
    // The stored value is the starting answer, and the fault may then replace status and value
    // separately. With notifications off and a fault carrying only a status, the caller gets that
    // status together with CccdValue::none.
    CccdReadResult out{GattStatus::success, link->cccd(characteristic)};
    if (replaced && replaced->status) out.status = *replaced->status;
    if (replaced && replaced->read_value) out.value = *replaced->read_value;
    // Checked last, so a link that ended during the scripted wait gives the unreachable error even
    // when the fault supplied a status or a value.
    if (link->phase() != SimLink::Phase::up) co_return std::unexpected(unreachable_error());
    co_return out;
  }

  StatePtr world_;
  std::shared_ptr<SimLink> link_;
  std::weak_ptr<GattDeviceService> service_;
  CharacteristicSpec spec_;
};

// Must be owned by a shared_ptr: lookups call shared_from_this, and the characteristics they make
// point back through weak_from_this.
class SimService final : public GattDeviceService, public std::enable_shared_from_this<SimService> {
 public:
  SimService(StatePtr world, std::shared_ptr<SimLink> link, ServiceSpec spec)
      : world_(std::move(world)), link_(std::move(link)), spec_(std::move(spec)) {}

  PlatformResult<Uuid> uuid() const override {
    const auto fault = world_->faults.take("service_uuid");
    if (fault) return std::unexpected(fault->error);
    return spec_.uuid;
  }

  Started<GattCharacteristicsResult> characteristics_for_uuid(const Uuid& uuid,
                                                              CacheMode mode) override {
    // The mode only selects the name under which a fault is looked up, so a script can fail the
    // cached lookup and let the uncached one succeed. Both modes otherwise search the same spec.
    const std::string op = mode == CacheMode::cached ? "characteristics_for_uuid(Cached)"
                                                     : "characteristics_for_uuid(Uncached)";
    auto fault = world_->faults.take(op);
    if (fault && fault->kind == Fault::Kind::refuse_call) return std::unexpected(fault->error);
    return complete(shared_from_this(), uuid, std::move(fault));
  }

  // Leaves the link open for the other objects that share it; closing the device is what ends it.
  PlatformResult<void> close() override { return {}; }

 private:
  // `self` keeps the service, and with it the spec being searched, alive across the wait even if
  // the caller has dropped its own pointer.
  static Pending<GattCharacteristicsResult> complete(std::shared_ptr<SimService> self, Uuid uuid,
                                                     std::optional<Fault> fault) {
    const auto replaced = co_await play(std::move(fault));
    if (replaced && replaced->error) co_return std::unexpected(*replaced->error);
    std::vector<std::shared_ptr<GattCharacteristic>> found;
    // Every match is returned, as a new object on each call. No match is not an error: the result
    // is success with an empty list.
    for (const auto& c : self->spec_.characteristics) {
      if (c.uuid == uuid) {
        found.push_back(std::make_shared<SimCharacteristic>(self->world_, self->link_,
                                                            self->weak_from_this(), c));
      }
    }
    GattCharacteristicsResult out{GattStatus::success, std::move(found)};
    // A scripted status does not empty the list, so a caller can receive characteristics beside a
    // status other than success.
    if (replaced && replaced->status) out.status = *replaced->status;
    co_return out;
  }

  StatePtr world_;
  std::shared_ptr<SimLink> link_;
  ServiceSpec spec_;
};

// Holds no link, so neither keeping nor closing a session changes the connection.
class SimSession final : public GattSession {
 public:
  PlatformResult<void> set_maintain_connection(bool) override { return {}; }
  PlatformResult<void> close() override { return {}; }
};

// One host handle on a shared link. Devices opened for the same address while the link is not down
// use the same SimLink, so closing one of them ends it for all.
class SimDevice final : public BleDevice, public std::enable_shared_from_this<SimDevice> {
 public:
  SimDevice(StatePtr world, std::shared_ptr<SimLink> link)
      : world_(std::move(world)), link_(std::move(link)) {}

  PlatformResult<ConnectionStatus> connection_status() const override {
    const auto fault = world_->faults.take("connection_status");
    if (fault) return std::unexpected(fault->error);
    // Read once, so that both comparisons below judge the same phase even if the link ends
    // meanwhile.
    const auto phase = link_->phase();
    // A silent link still counts as connected: the peer has stopped answering, but no disconnect
    // was seen. Unreachable and down both read as disconnected.
    return phase == SimLink::Phase::up || phase == SimLink::Phase::silent
               ? ConnectionStatus::connected
               : ConnectionStatus::disconnected;
  }

  PlatformResult<std::string> device_id() const override {
    // For a link with the id AA:BB:CC:DD:EE:FF this gives
    // BluetoothLE#BluetoothLEAA:BB:CC:DD:EE:FF, with no separator before the address.
    return "BluetoothLE#BluetoothLE" + link_->id();
  }

  PlatformResult<std::optional<std::string>> name() const override {
    return link_->model()->name();
  }

  PlatformResult<RegistrationToken> add_connection_status_changed(StatusHandler handler) override {
    const auto fault = world_->faults.take("add_connection_status_changed");
    if (fault) return std::unexpected(fault->error);
    return link_->add_status_handler(std::move(handler));
  }

  PlatformResult<void> remove_connection_status_changed(RegistrationToken token) override {
    link_->remove_status_handler(token);
    return {};
  }

  Started<std::shared_ptr<GattSession>> open_session() override {
    auto fault = world_->faults.take("open_session");
    if (fault && fault->kind == Fault::Kind::refuse_call) return std::unexpected(fault->error);
    return complete_session(std::move(fault));
  }

  Started<GattDeviceServicesResult> gatt_services(CacheMode mode) override {
    const std::string op =
        mode == CacheMode::cached ? "gatt_services(Cached)" : "gatt_services(Uncached)";
    auto fault = world_->faults.take(op);
    if (fault && fault->kind == Fault::Kind::refuse_call) return std::unexpected(fault->error);
    return complete_services(shared_from_this(), std::move(fault));
  }

  PlatformResult<void> close() override {
    // Status handlers are not called for a close from this side, though the world still emits
    // device_disconnected.
    link_->close_by_host();
    return {};
  }

 private:
  static Pending<std::shared_ptr<GattSession>> complete_session(std::optional<Fault> fault) {
    const auto replaced = co_await play(std::move(fault));
    if (replaced && replaced->error) co_return std::unexpected(*replaced->error);
    co_return std::make_shared<SimSession>();
  }

  // A link that is not up is reported through the status inside a successful result, not as an
  // error as in the CCCD read.
  static Pending<GattDeviceServicesResult> complete_services(std::shared_ptr<SimDevice> self,
                                                             std::optional<Fault> fault) {
    const auto replaced = co_await play(std::move(fault));
    if (replaced && replaced->error) co_return std::unexpected(*replaced->error);
    std::vector<std::shared_ptr<GattDeviceService>> services;
    if (self->link_->phase() == SimLink::Phase::up) {
      for (auto& spec : self->link_->model()->services()) {
        services.push_back(
            std::make_shared<SimService>(self->world_, self->link_, std::move(spec)));
      }
    }
    GattDeviceServicesResult out{GattStatus::success, std::move(services)};
    if (self->link_->phase() != SimLink::Phase::up) out.status = GattStatus::unreachable;
    // Applied last, so a scripted status wins over both success and unreachable. On a link that is
    // up, the full service list still comes with it.
    if (replaced && replaced->status) out.status = *replaced->status;
    co_return out;
  }

  StatePtr world_;
  std::shared_ptr<SimLink> link_;
};

class SimGattPlatform final : public GattPlatform {
 public:
  explicit SimGattPlatform(StatePtr world) : world_(std::move(world)) {}

  Started<std::shared_ptr<BleDevice>> device_from_address(std::uint64_t address) override {
    auto fault = world_->faults.take("device_from_address");
    if (fault && fault->kind == Fault::Kind::refuse_call) return std::unexpected(fault->error);
    return complete(world_, address, std::move(fault));
  }

 private:
  // The link is opened only after the fault has played out, so a scripted failure leaves no link
  // behind and emits no device_connected event.
  static Pending<std::shared_ptr<BleDevice>> complete(StatePtr world, std::uint64_t address,
                                                      std::optional<Fault> fault) {
    const auto replaced = co_await play(std::move(fault));
    if (replaced && replaced->error) co_return std::unexpected(*replaced->error);
    // The text must equal an in_range key exactly: 0xAABBCCDDEEFF is looked up as
    // AA:BB:CC:DD:EE:FF, in upper case.
    auto link = world->open_link(address_text(address));
    // A peripheral out of range gives a successful result holding a null device, so callers must
    // test the pointer as well as the error.
    if (!link) co_return std::shared_ptr<BleDevice>{};
    co_return std::make_shared<SimDevice>(world, std::move(link));
  }

  StatePtr world_;
};

}  // namespace

// Views made over the same world share its links and its fault script.
std::shared_ptr<GattPlatform> make_sim_gatt(std::shared_ptr<SimBle::State> world) {
  return std::make_shared<SimGattPlatform>(std::move(world));
}

}  // namespace tavio::platform::ble::sim
