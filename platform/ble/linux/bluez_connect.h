#pragma once
// Bringing a device's link up through BlueZ: Device1.Connect (unless it is up already), then
// the wait for ServicesResolved, which is when its GATT objects are all on the bus. A drop or
// the device's removal on the way fails it; so does `limit`.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "platform/ble/ble_error.h"
#include "platform/ble/linux/bluez_bus.h"
#include "runtime/clock.h"

namespace tavio::platform::ble::bluez {

boost::asio::awaitable<PlatformResult<void>> connect_device(std::shared_ptr<BluezBus> bus,
                                                            std::string path,
                                                            runtime::Duration limit);

// A method call whose reply carries nothing of interest: its failure as the platform's error.
boost::asio::awaitable<PlatformResult<void>> call_void(BluezBus& bus, std::string path,
                                                       std::string interface, std::string method,
                                                       Variant args, runtime::Duration timeout);

}  // namespace tavio::platform::ble::bluez
