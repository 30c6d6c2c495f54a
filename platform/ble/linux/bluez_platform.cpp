/*
 * Builds the central and the GATT platform on one shared bus, after finding out whether there is
 * one to use. The search goes from bus address to service to connection, and each failed step logs
 * its reason and yields nothing, so the caller can carry on without it.
 */
#include "platform/ble/linux/bluez_platform.h"

#include "base/log.h"
#include "platform/ble/linux/bluez_bus.h"
#include "platform/ble/linux/bluez_central.h"
#include "platform/ble/linux/bluez_gatt.h"

namespace tavio::platform::ble::bluez {

namespace {
constexpr const char* kLog = "platform::ble::bluez";
}

std::expected<BlePlatform, std::string> make_bluez_platform(const std::string& address) {
  auto bus = BluezBus::connect(address);
  if (!bus) return std::unexpected(bus.error());
  return BlePlatform{make_bluez_central(*bus), make_bluez_gatt(*bus)};
}

std::optional<BlePlatform> find_bluez_platform() {
  const auto address = BluezBus::system_bus_address();
  if (!address) {
    TAVIO_INFO(kLog, "[BLE] no system bus: Bluetooth LE is unavailable");
    return std::nullopt;
  }
  if (!BluezBus::service_present(*address)) {
    TAVIO_INFO(kLog, "[BLE] no BlueZ service on the system bus: Bluetooth LE is unavailable");
    return std::nullopt;
  }
  auto platform = make_bluez_platform(*address);
  // A missing bus or service is only logged as information; a service that is present but unusable
  // is a warning.
  if (!platform) {
    TAVIO_WARN(kLog, "[BLE] BlueZ cannot be used: {}", platform.error());
    return std::nullopt;
  }
  TAVIO_INFO(kLog, "[BLE] using BlueZ on the system bus");
  return std::move(*platform);
}

}  // namespace tavio::platform::ble::bluez
