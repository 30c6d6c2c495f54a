// The central view of the simulated backend: one adapter, scans, peripherals and the central's
// own links.
#include "platform/ble/sim/sim_gatt.h"
#include "platform/ble/sim/sim_link.h"

namespace tavio::platform::ble::sim {
namespace {

using StatePtr = std::shared_ptr<SimBle::State>;

// The operation's fault, applied: its error, or nothing.
boost::asio::awaitable<std::optional<PlatformError>> fault_of(const StatePtr& world,
                                                              std::string_view op) {
  // Taking the fault counts the call and uses up a one-time fault, so each operation goes through
  // here exactly once, before it touches any other state.
  auto fault = world->faults.take(op);
  const auto replaced = co_await play(std::move(fault));
  // Only an error replaces a central operation. An outcome without one is passed over and the
  // operation runs as usual.
  if (replaced && replaced->error) co_return replaced->error;
  co_return std::nullopt;
}

// Shares its code with the "Device not found" error of connect; only the text tells the two apart.
PlatformError not_connected() { return {codes::kDeviceUnreachable, "Peripheral not connected"}; }

// The central's handle on one peripheral, tied to an id rather than to a model, so it outlasts the
// peripheral's time in range. Operations play their fault first, and those that need a link then
// ask current() for it. mu_ guards link_, characteristics_ and parameters_ and is never held
// across a co_await, since a suspended operation would block the others.
class SimPeripheral final : public Peripheral {
 public:
  SimPeripheral(StatePtr world, std::string id) : world_(std::move(world)), id_(std::move(id)) {}

  std::string id() const override { return id_; }

  Async<std::optional<PeripheralProperties>> properties() override {
    const auto error = co_await fault_of(world_, "peripheral.properties");
    if (error) co_return std::unexpected(*error);
    const auto model = world_->model(id_);
    // A peripheral out of range has no properties, which is a success holding an empty optional,
    // not an error.
    if (!model) co_return std::optional<PeripheralProperties>{};
    const auto ad = model->advertisement();
    co_return PeripheralProperties{ad.name, ad.services, ad.rssi};
  }

  Async<void> connect() override {
    const auto error = co_await fault_of(world_, "peripheral.connect");
    if (error) co_return std::unexpected(*error);
    // Opened before mu_ is taken, so the handle's lock is not held while the shared state is at
    // work. A repeated connect replaces link_ with whatever open_link returns.
    auto link = world_->open_link(id_);
    if (!link)
      co_return std::unexpected(PlatformError{codes::kDeviceUnreachable, "Device not found"});
    std::lock_guard lock(mu_);
    link_ = std::move(link);
    co_return PlatformResult<void>{};
  }

  Async<bool> is_connected() override { co_return current() != nullptr; }

  Async<void> disconnect() override {
    const auto error = co_await fault_of(world_, "peripheral.disconnect");
    if (error) co_return std::unexpected(*error);
    // Succeeds without a link too. link_ is not reset here; current() stops handing it out once
    // its phase is down.
    if (auto link = current()) link->close_by_host();
    co_return PlatformResult<void>{};
  }

  Async<void> discover_services() override {
    const auto error = co_await fault_of(world_, "peripheral.discover_services");
    if (error) co_return std::unexpected(*error);
    auto link = current();
    if (!link) co_return std::unexpected(not_connected());
    // Flattens the layout into one entry per characteristic, each carrying its service's UUID: a
    // service with two characteristics gives two entries. The list is built aside and then
    // replaces the old one, so discovering again adds no duplicates.
    std::vector<CharacteristicInfo> found;
    for (const auto& service : link->model()->services()) {
      for (const auto& c : service.characteristics) {
        found.push_back({c.uuid, service.uuid, c.properties});
      }
    }
    std::lock_guard lock(mu_);
    characteristics_ = std::move(found);
    co_return PlatformResult<void>{};
  }

  // Returns a copy taken under the lock; it is empty until discover_services has succeeded, and a
  // later disconnect does not clear it.
  std::vector<CharacteristicInfo> characteristics() const override {
    std::lock_guard lock(mu_);
    return characteristics_;
  }

  Async<void> subscribe(const CharacteristicInfo& characteristic) override {
    co_return co_await set_cccd("peripheral.subscribe", characteristic.uuid, CccdValue::notify);
  }

  Async<void> unsubscribe(const CharacteristicInfo& characteristic) override {
    co_return co_await set_cccd("peripheral.unsubscribe", characteristic.uuid, CccdValue::none);
  }

  Async<void> write(const CharacteristicInfo& characteristic, Bytes value,
                    WriteOption option) override {
    const auto error = co_await fault_of(world_, "peripheral.write");
    if (error) co_return std::unexpected(*error);
    auto link = current();
    if (!link) co_return std::unexpected(not_connected());
    // May suspend for as long as the model's on_write does. The local shared_ptr keeps the link
    // alive meanwhile, even if a reconnect replaces link_.
    const auto status = co_await link->write(characteristic.uuid, std::move(value), option);
    if (!status) co_return std::unexpected(status.error());
    // The result has no room for a GATT status, so any status but success becomes a
    // device-unreachable error with the status name in its text. An error from the link itself was
    // passed on unchanged above.
    if (*status != GattStatus::success) {
      co_return std::unexpected(PlatformError{
          codes::kDeviceUnreachable, "write failed: " + std::string(status_name(*status))});
    }
    co_return PlatformResult<void>{};
  }

  Async<runtime::mpsc::Receiver<Notification>> notifications() override {
    const auto error = co_await fault_of(world_, "peripheral.notifications");
    if (error) co_return std::unexpected(*error);
    auto link = current();
    if (!link) co_return std::unexpected(not_connected());
    // Each call adds a further stream to the current link, and the streams receive the same values
    // side by side. A caller has to connect first.
    co_return link->add_central_stream();
  }

  Async<void> apply_preset(ConnectionPreset preset) override {
    const auto error = co_await fault_of(world_, "peripheral.apply_preset");
    if (error) co_return std::unexpected(*error);
    std::lock_guard lock(mu_);
    // A preset only records the numbers that connection_parameters returns later. It needs no link
    // and changes nothing about one, and until the first preset the parameters are empty.
    switch (preset) {
      case ConnectionPreset::balanced:
        parameters_ = {30000, 0, 4000000};
        break;
      case ConnectionPreset::power_optimized:
        parameters_ = {90000, 4, 6000000};
        break;
      case ConnectionPreset::throughput_optimized:
        parameters_ = {7500, 0, 2000000};
        break;
    }
    co_return PlatformResult<void>{};
  }

  Async<std::optional<ConnectionParameters>> connection_parameters() override {
    const auto error = co_await fault_of(world_, "peripheral.connection_parameters");
    if (error) co_return std::unexpected(*error);
    std::lock_guard lock(mu_);
    co_return parameters_;
  }

 private:
  std::shared_ptr<SimLink> current() const {
    std::lock_guard lock(mu_);
    // Only the phase down counts as gone; in any other phase the link is handed out and answers
    // for itself. The copy lets callers use the link after mu_ is released.
    if (link_ && link_->phase() != SimLink::Phase::down) return link_;
    return nullptr;
  }

  // The common path of subscribe and unsubscribe; op keeps their faults and call counts apart.
  Async<void> set_cccd(std::string_view op, Uuid characteristic, CccdValue value) {
    const auto error = co_await fault_of(world_, op);
    if (error) co_return std::unexpected(*error);
    auto link = current();
    if (!link) co_return std::unexpected(not_connected());
    // Takes effect at once, with no await, so only a scripted fault can make subscribing take
    // time.
    const auto status = link->set_cccd(characteristic, value);
    if (!status) co_return std::unexpected(status.error());
    co_return PlatformResult<void>{};
  }

  StatePtr world_;
  const std::string id_;
  mutable std::mutex mu_;
  std::shared_ptr<SimLink> link_;
  std::vector<CharacteristicInfo> characteristics_;
  std::optional<ConnectionParameters> parameters_;
};

// The one adapter. Scan state and event streams live in the shared State, and world_->mu also
// guards handles_, which has no lock of its own.
class SimAdapter final : public Adapter {
 public:
  explicit SimAdapter(StatePtr world) : world_(std::move(world)) {}

  Async<runtime::mpsc::Receiver<CentralEvent>> events() override {
    const auto error = co_await fault_of(world_, "adapter.events");
    if (error) co_return std::unexpected(*error);
    auto [sender, receiver] = runtime::mpsc::unbounded_channel<CentralEvent>();
    std::lock_guard lock(world_->mu);
    // The stream joins the list only now and nothing is replayed, so events() has to come before
    // start_scan for a caller to hear about peripherals already in range.
    world_->event_streams.push_back(std::move(sender));
    co_return std::move(receiver);
  }

  Async<void> start_scan() override {
    const auto error = co_await fault_of(world_, "adapter.start_scan");
    if (error) co_return std::unexpected(*error);
    std::vector<std::string> heard;
    {
      std::lock_guard lock(world_->mu);
      world_->scanning = true;
      // The ids are copied out so that emit runs without the lock. Starting a scan that is already
      // running reports everything in range again.
      for (const auto& [id, model] : world_->in_range) heard.push_back(id);
    }
    for (auto& id : heard) world_->emit({CentralEvent::Kind::device_discovered, std::move(id)});
    co_return PlatformResult<void>{};
  }

  Async<void> stop_scan() override {
    const auto error = co_await fault_of(world_, "adapter.stop_scan");
    if (error) co_return std::unexpected(*error);
    std::lock_guard lock(world_->mu);
    // Only new reports to scans stop; the event streams stay open.
    world_->scanning = false;
    co_return PlatformResult<void>{};
  }

  Async<std::vector<std::shared_ptr<Peripheral>>> peripherals() override {
    const auto error = co_await fault_of(world_, "adapter.peripherals");
    if (error) co_return std::unexpected(*error);
    std::lock_guard lock(world_->mu);
    std::vector<std::shared_ptr<Peripheral>> out;
    // Lists what is in range, whether or not a scan is running. Handles of peripherals that left
    // stay in handles_, so one that comes back under the same id gets its old handle, with the
    // characteristics discovered before.
    for (const auto& [id, model] : world_->in_range) {
      auto& handle = handles_[id];
      if (!handle) handle = std::make_shared<SimPeripheral>(world_, id);
      out.push_back(handle);
    }
    co_return out;
  }

 private:
  StatePtr world_;
  // One handle per peripheral, so a connect through one is seen through every later listing.
  std::map<std::string, std::shared_ptr<SimPeripheral>> handles_;
};

// Creates its adapter once and hands out that same object each time, so peripheral handles carry
// over from one adapters() call to the next.
class SimCentral final : public Central {
 public:
  explicit SimCentral(StatePtr world)
      : world_(std::move(world)), adapter_(std::make_shared<SimAdapter>(world_)) {}

  Async<std::vector<std::shared_ptr<Adapter>>> adapters() override {
    const auto error = co_await fault_of(world_, "adapters");
    if (error) co_return std::unexpected(*error);
    bool present = false;
    {
      std::lock_guard lock(world_->mu);
      present = world_->adapter_present;
    }
    std::vector<std::shared_ptr<Adapter>> out;
    // A missing adapter gives an empty list, not an error. adapter_ itself is kept, so its handles
    // are there again when the adapter returns.
    if (present) out.push_back(adapter_);
    co_return out;
  }

  // Answers without suspending and does not consult the fault script; set_radio and fail_radio
  // control it. The result is an error, an empty optional for no radio, or a state, with the error
  // checked first.
  PlatformResult<std::optional<RadioState>> bluetooth_radio_state() override {
    std::lock_guard lock(world_->mu);
    if (world_->radio_error) return std::unexpected(*world_->radio_error);
    return world_->radio;
  }

 private:
  // Must stay declared before adapter_, whose initializer reads world_ after the constructor's
  // parameter has been moved from.
  StatePtr world_;
  std::shared_ptr<SimAdapter> adapter_;
};

}  // namespace

std::shared_ptr<Central> make_sim_central(std::shared_ptr<SimBle::State> world) {
  return std::make_shared<SimCentral>(std::move(world));
}

}  // namespace tavio::platform::ble::sim
