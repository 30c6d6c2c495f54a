#pragma once
// The per-link GATT platform over BlueZ. A device opened by its address is the adapter's
// dev_XX_XX_… object, connected and with its services resolved; each opening is a link of its
// own that ends for good when the device's Connected turns false (its status handlers hear
// "disconnected") or when a newer opening of the same device supersedes it. Only the newest
// link may stop notifications or disconnect: Device1.Disconnect acts on the whole device.

#include <memory>

#include "platform/ble/gatt.h"
#include "platform/ble/linux/bluez_bus.h"

namespace tavio::platform::ble::bluez {

std::shared_ptr<GattPlatform> make_bluez_gatt(std::shared_ptr<BluezBus> bus);

}  // namespace tavio::platform::ble::bluez
