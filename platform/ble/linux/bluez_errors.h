#pragma once
// What a failed BlueZ call means to the layers above: the D-Bus error name (and, for the
// catch-all names, a word in its message) turned into the code the retry rules look at, or into
// a GATT status where the call has one. The one table of these lives in bluez_errors.cpp.

#include <optional>
#include <string>
#include <variant>

#include "platform/ble/ble_error.h"
#include "platform/ble/gatt.h"

namespace tavio::platform::ble::bluez {

// A call that did not get a normal reply: a D-Bus error from the service, or one of our side.
struct CallError {
  enum class Local { none, cancelled, timed_out, disconnected };
  std::string name;  // the D-Bus error name; empty for a local failure
  std::string message;
  Local local = Local::none;
};

// Codes of our own besides platform/ble's (HRESULT layout, as every code there).
namespace codes_ext {
inline constexpr std::uint32_t kAccessDenied = 0x80070005;
inline constexpr std::uint32_t kInvalidArgument = 0x80070057;
inline constexpr std::uint32_t kTimedOut = 0x800705B4;
inline constexpr std::uint32_t kFailed = 0x80004005;
}  // namespace codes_ext

// The error as the platform reports it; its message starts with the D-Bus name.
PlatformError platform_error(const CallError& error);

// For GATT operations, which report some failures as a status instead of an error.
using GattOutcome = std::variant<PlatformError, GattStatus>;
GattOutcome gatt_outcome(const CallError& error);

}  // namespace tavio::platform::ble::bluez
