/*
 * Formats the low 48 bits of an address, highest byte first, as upper-case hex pairs, and builds
 * the object path by swapping the colons for underscores.
 */
#include "platform/ble/linux/bluez_paths.h"

#include <cstdio>

namespace tavio::platform::ble::bluez {

std::string address_text(std::uint64_t address) {
  // Twelve digits, five colons and the terminating null make 18.
  char out[18];
  std::snprintf(
      out, sizeof out, "%02X:%02X:%02X:%02X:%02X:%02X",
      static_cast<unsigned>((address >> 40) & 0xFF), static_cast<unsigned>((address >> 32) & 0xFF),
      static_cast<unsigned>((address >> 24) & 0xFF), static_cast<unsigned>((address >> 16) & 0xFF),
      static_cast<unsigned>((address >> 8) & 0xFF), static_cast<unsigned>(address & 0xFF));
  return out;
}

std::string device_path(const std::string& adapter_path, std::uint64_t address) {
  std::string name = address_text(address);
  for (char& c : name) {
    if (c == ':') c = '_';
  }
  return adapter_path + "/dev_" + name;
}

}  // namespace tavio::platform::ble::bluez
