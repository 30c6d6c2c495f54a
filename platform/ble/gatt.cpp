/*
 * Maps each GATT status to a fixed lower-case name.
 */
#include "platform/ble/gatt.h"

namespace tavio::platform::ble {

std::string_view status_name(GattStatus status) {
  switch (status) {
    case GattStatus::success:
      return "success";
    case GattStatus::unreachable:
      return "unreachable";
    case GattStatus::protocol_error:
      return "protocol_error";
    case GattStatus::access_denied:
      return "access_denied";
  }
  // Reached by a cast value outside the enumerators, such as 4.
  return "unknown";
}

}  // namespace tavio::platform::ble
