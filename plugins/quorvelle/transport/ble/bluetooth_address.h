#pragma once
// A recorder's device id read as its Bluetooth address, as the link and the connect commands
// take it.

#include <cstdint>
#include <string_view>

#include "plugins/quorvelle/transport/ble/link_types.h"

namespace tavio::quorvelle::ble {

// The device id as a 48-bit address: six colon-separated hexadecimal bytes, the first the most
// significant; Connection("WINRT_BAD_BLUETOOTH_ADDRESS: " + id) otherwise.
Result<std::uint64_t> parse_bluetooth_address(std::string_view device_id);

}  // namespace tavio::quorvelle::ble
