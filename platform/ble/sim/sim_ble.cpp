/*
 * Scripts the simulated world: its calls edit one State under its mutex, and the central and GATT
 * views built on that same State see the change. Where a call also emits an event or ends a link,
 * it copies what it needs under the lock and acts after releasing it.
 */
#include "platform/ble/sim/sim_ble.h"

#include "platform/ble/sim/sim_gatt.h"
#include "platform/ble/sim/sim_link.h"

namespace tavio::platform::ble::sim {

SimBle::SimBle() : state_(std::make_shared<State>()) {}

SimBle::~SimBle() = default;

BlePlatform SimBle::platform() { return {make_sim_central(state_), make_sim_gatt(state_)}; }

void SimBle::add_peripheral(std::shared_ptr<PeripheralModel> model) {
  const std::string id = model->advertisement().id;
  bool scanning = false;
  {
    std::lock_guard lock(state_->mu);
    state_->in_range[id] = std::move(model);
    // Read in the same locked step as the insert: a scan that started earlier is told by the emit
    // below, and one that starts later finds the id in in_range itself, so the peripheral is
    // reported once either way.
    scanning = state_->scanning;
  }
  if (scanning) state_->emit({CentralEvent::Kind::device_discovered, id});
}

void SimBle::remove_peripheral(const std::string& id) {
  std::shared_ptr<SimLink> link;
  {
    std::lock_guard lock(state_->mu);
    state_->in_range.erase(id);
    if (auto it = state_->links.find(id); it != state_->links.end()) link = it->second;
  }
  if (link) link->end(LinkEnd::disconnected);
}

void SimBle::readvertise(const std::string& id) {
  bool report = false;
  {
    std::lock_guard lock(state_->mu);
    report = state_->scanning && state_->in_range.contains(id);
  }
  if (report) state_->emit({CentralEvent::Kind::device_updated, id});
}

void SimBle::set_radio(std::optional<RadioState> state) {
  std::lock_guard lock(state_->mu);
  state_->radio = state;
  // bluetooth_radio_state looks at the error first, so one left by fail_radio would hide the new
  // state.
  state_->radio_error.reset();
}

void SimBle::fail_radio(PlatformError error) {
  std::lock_guard lock(state_->mu);
  state_->radio_error = std::move(error);
}

void SimBle::set_adapter_present(bool present) {
  std::lock_guard lock(state_->mu);
  state_->adapter_present = present;
}

FaultScript& SimBle::faults() { return state_->faults; }

bool SimBle::scanning() const {
  std::lock_guard lock(state_->mu);
  return state_->scanning;
}

bool SimBle::link_open(const std::string& id) const {
  std::shared_ptr<SimLink> link;
  {
    std::lock_guard lock(state_->mu);
    if (auto it = state_->links.find(id); it != state_->links.end()) link = it->second;
  }
  return link && link->is_open();
}

}  // namespace tavio::platform::ble::sim
