#pragma once
// Inside the simulated backend: the GATT and central views over its state.

#include <memory>

#include "platform/ble/central.h"
#include "platform/ble/gatt.h"
#include "platform/ble/sim/sim_ble.h"

namespace tavio::platform::ble::sim {

std::shared_ptr<GattPlatform> make_sim_gatt(std::shared_ptr<SimBle::State> world);
std::shared_ptr<Central> make_sim_central(std::shared_ptr<SimBle::State> world);

}  // namespace tavio::platform::ble::sim
