#pragma once
// The BlueZ backend of the Bluetooth LE facilities: the central and the GATT platform over one
// connection to org.bluez on the system bus.

#include <expected>
#include <string>

#include "platform/ble/ble_platform.h"

namespace tavio::platform::ble::bluez {

// The backend on the bus at `address`; the reason when org.bluez cannot be followed there.
std::expected<BlePlatform, std::string> make_bluez_platform(const std::string& address);

// The backend when a BlueZ service is on the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the
// standard socket); nothing otherwise.
std::optional<BlePlatform> find_bluez_platform();

}  // namespace tavio::platform::ble::bluez
