#pragma once
// The Bluetooth LE facilities, chosen once at start-up. With TAVIO_PLATFORM=sim they come from
// `make_sim` (the recorder emulator, described outside the process; see docs/testing.md);
// otherwise from BlueZ when its service is on the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the
// standard socket), and without it from the backend of a machine without Bluetooth: no radio,
// no adapter.

#include <functional>
#include <memory>

#include "platform/ble/central.h"
#include "platform/ble/gatt.h"

namespace tavio::platform::ble {

struct BlePlatform {
  std::shared_ptr<Central> central;
  std::shared_ptr<GattPlatform> gatt;
};

BlePlatform make_ble_platform(const std::function<BlePlatform()>& make_sim);

// The backend of a machine without Bluetooth: no radio, no adapter, no device.
BlePlatform make_absent_ble_platform();

}  // namespace tavio::platform::ble
