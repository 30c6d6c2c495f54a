/*
 * Formats a platform error: code 0x12 with message "busy" gives "busy (0x00000012)".
 */
#include "platform/ble/ble_error.h"

#include <cstdio>

namespace tavio::platform::ble {

std::string PlatformError::text() const {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  if (message.empty()) return hex;
  return message + " (" + hex + ")";
}

}  // namespace tavio::platform::ble
