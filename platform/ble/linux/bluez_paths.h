#pragma once
// Where BlueZ keeps a device: under its adapter, named for its address
// ("/org/bluez/hci0/dev_C0_FF_EE_00_00_01").

#include <cstdint>
#include <string>

namespace tavio::platform::ble::bluez {

std::string device_path(const std::string& adapter_path, std::uint64_t address);
// "C0:FF:EE:00:00:01"
std::string address_text(std::uint64_t address);

}  // namespace tavio::platform::ble::bluez
