#pragma once
// The simulated Bluetooth LE backend: peripherals are PeripheralModel objects (the recorder
// emulator in tests) that come into and go out of range; the backend gives them the platform's
// central and per-link GATT views, with links, descriptor state, handlers, streams, scans, a
// radio and an adapter, and faults injected into any platform call (see sim_faults.h).

#include <memory>
#include <optional>
#include <string>

#include "platform/ble/ble_platform.h"
#include "platform/ble/sim/peripheral_model.h"
#include "platform/ble/sim/sim_faults.h"

namespace tavio::platform::ble::sim {

class SimBle {
 public:
  SimBle();
  ~SimBle();
  SimBle(const SimBle&) = delete;
  SimBle& operator=(const SimBle&) = delete;

  // The central and GATT views; they keep the simulation alive.
  BlePlatform platform();

  // In range: advertises (reported to scans) and can be opened.
  void add_peripheral(std::shared_ptr<PeripheralModel> model);
  // Out of range: no longer found; an open link to it ends as `disconnected`.
  void remove_peripheral(const std::string& id);
  // A scan running now reports the peripheral again (a device-updated event).
  void readvertise(const std::string& id);

  // The radio as the blocking query reports it (nothing: no Bluetooth radio), or its failure.
  void set_radio(std::optional<RadioState> state);
  void fail_radio(PlatformError error);
  // Without an adapter the central lists none.
  void set_adapter_present(bool present);

  FaultScript& faults();
  bool scanning() const;
  // Whether a link to the peripheral is open now.
  bool link_open(const std::string& id) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tavio::platform::ble::sim
