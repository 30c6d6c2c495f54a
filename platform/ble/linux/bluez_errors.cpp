#include "platform/ble/linux/bluez_errors.h"

#include <array>
#include <string_view>

namespace tavio::platform::ble::bluez {
namespace {

struct Rule {
  std::string_view name;
  // Only when the message contains this (empty: any message).
  std::string_view message_part;
  std::optional<GattStatus> status;  // GATT operations report these as a status
  std::uint32_t code;                // everything else, and the status's code outside GATT
};

// First match wins: the message-specific rules of a name come before its catch-all.
constexpr std::array kRules = {
    // The daemon is busy with the same request (a second connect or subscription): the link
    // layer treats it as a cancelled operation, worth one retry.
    Rule{"org.bluez.Error.InProgress", "", std::nullopt, codes::kOperationCancelled},
    Rule{"org.bluez.Error.NotConnected", "", std::nullopt, codes::kDeviceUnreachable},
    Rule{"org.bluez.Error.Failed", "le-connection-abort", std::nullopt, codes::kDeviceUnreachable},
    Rule{"org.bluez.Error.Failed", "Not connected", std::nullopt, codes::kDeviceUnreachable},
    Rule{"org.bluez.Error.Failed", "ATT error", GattStatus::protocol_error, codes_ext::kFailed},
    Rule{"org.bluez.Error.NotPermitted", "", GattStatus::access_denied, codes_ext::kAccessDenied},
    Rule{"org.bluez.Error.NotAuthorized", "", GattStatus::access_denied, codes_ext::kAccessDenied},
    Rule{"org.bluez.Error.InvalidValueLength", "", GattStatus::protocol_error,
         codes_ext::kInvalidArgument},
    // The adapter is off.
    Rule{"org.bluez.Error.NotReady", "", std::nullopt, codes::kIllegalStateChange},
    Rule{"org.bluez.Error.NotSupported", "", std::nullopt, codes::kNotImplemented},
    Rule{"org.freedesktop.DBus.Error.UnknownMethod", "", std::nullopt, codes::kNotImplemented},
    Rule{"org.freedesktop.DBus.Error.UnknownInterface", "", std::nullopt, codes::kNotImplemented},
    // The object went away: the device was forgotten, or its GATT tree with the link.
    Rule{"org.freedesktop.DBus.Error.UnknownObject", "", std::nullopt, codes::kDeviceUnreachable},
    Rule{"org.bluez.Error.DoesNotExist", "", std::nullopt, codes::kDeviceUnreachable},
    Rule{"org.freedesktop.DBus.Error.NoReply", "", std::nullopt, codes_ext::kTimedOut},
    // The Bluetooth service itself is gone.
    Rule{"org.freedesktop.DBus.Error.ServiceUnknown", "", std::nullopt, codes::kIllegalStateChange},
    Rule{"org.freedesktop.DBus.Error.NameHasNoOwner", "", std::nullopt, codes::kIllegalStateChange},
    Rule{"org.bluez.Error.InvalidArguments", "", std::nullopt, codes_ext::kInvalidArgument},
    Rule{"org.freedesktop.DBus.Error.InvalidArgs", "", std::nullopt, codes_ext::kInvalidArgument},
};

const Rule* find_rule(const CallError& error) {
  for (const auto& rule : kRules) {
    if (rule.name != error.name) continue;
    if (!rule.message_part.empty() && error.message.find(rule.message_part) == std::string::npos)
      continue;
    return &rule;
  }
  return nullptr;
}

std::string message_of(const CallError& error) {
  if (error.name.empty()) return error.message;
  if (error.message.empty()) return error.name;
  return error.name + ": " + error.message;
}

}  // namespace

PlatformError platform_error(const CallError& error) {
  switch (error.local) {
    case CallError::Local::cancelled:
      return {codes::kOperationCancelled, "The operation was canceled."};
    case CallError::Local::timed_out:
      return {codes_ext::kTimedOut, "The Bluetooth service did not answer in time."};
    case CallError::Local::disconnected:
      return {codes::kIllegalStateChange, "The connection to the Bluetooth service is closed."};
    case CallError::Local::none:
      break;
  }
  const Rule* rule = find_rule(error);
  return {rule ? rule->code : codes_ext::kFailed, message_of(error)};
}

GattOutcome gatt_outcome(const CallError& error) {
  if (error.local == CallError::Local::none) {
    if (const Rule* rule = find_rule(error); rule && rule->status) return *rule->status;
  }
  return platform_error(error);
}

}  // namespace tavio::platform::ble::bluez
