#pragma once
// The pieces of the tiered connection walk that need no actor: its scan bounds and the device
// id a scanned recorder is connected under.

#include <chrono>
#include <string>
#include <string_view>

namespace tavio::quorvelle {

// The scan that brings a stored device back into the adapter's cache before its retry.
inline constexpr std::chrono::seconds kWarmCacheScan{3};
// The scan of the last tier, by name or for the first recorder.
inline constexpr std::chrono::seconds kTierScan{5};

// The six address bytes, most significant first, as upper-case hexadecimal pairs joined by
// ":" ("0A:1B:2C:3D:4E:5F"): the form a connect parses back into the address. An id that is
// not an address is kept as it is, and its connect fails on it.
std::string scanned_device_id(std::string_view peripheral_id);

}  // namespace tavio::quorvelle
