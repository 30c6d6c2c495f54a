#pragma once
// The Bluetooth LE central over BlueZ: the adapters of its object tree with their power and
// device events, LE discovery, and peripherals with their advertised name, RSSI and service
// UUIDs and the central's own link (connect with resolved services, notifications, writes,
// disconnect). Connection-parameter presets have no BlueZ call for a central: they report
// "not implemented".

#include <memory>

#include "platform/ble/central.h"
#include "platform/ble/linux/bluez_bus.h"

namespace tavio::platform::ble::bluez {

std::shared_ptr<Central> make_bluez_central(std::shared_ptr<BluezBus> bus);

}  // namespace tavio::platform::ble::bluez
