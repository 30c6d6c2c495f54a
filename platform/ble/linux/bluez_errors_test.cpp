/*
 * Checks how a failed BlueZ call is translated, both as a platform error and as the outcome of a
 * GATT operation. A table of errors goes through the two functions, and a second test fixes the
 * text, including the hexadecimal code.
 */
#include "platform/ble/linux/bluez_errors.h"

#include <gtest/gtest.h>

namespace tavio::platform::ble::bluez {
namespace {

constexpr std::uint32_t kAccessDenied = codes_ext::kAccessDenied;

// One row per kind of failure. Rows with an empty name are local failures, which are decided by
// their Local value and not by the table of names.
TEST(BluezErrors, NamesBecomeTheCodesTheRetryRulesLookAt) {
  struct Case {
    CallError error;
    std::uint32_t code;
    std::optional<GattStatus> gatt_status;  // what a GATT operation reports instead
  };
  using L = CallError::Local;
  // The four "Failed" rows share a name and differ in the message alone: the words in it pick
  // unreachable, a protocol error or the plain failure.
  const Case cases[] = {
      {{"org.bluez.Error.InProgress", "In Progress", L::none}, codes::kOperationCancelled, {}},
      {{"", "Operation was cancelled", L::cancelled}, codes::kOperationCancelled, {}},
      {{"org.bluez.Error.NotConnected", "Not Connected", L::none}, codes::kDeviceUnreachable, {}},
      {{"org.bluez.Error.Failed", "le-connection-abort-by-local", L::none},
       codes::kDeviceUnreachable,
       {}},
      {{"org.bluez.Error.Failed", "Not connected", L::none}, codes::kDeviceUnreachable, {}},
      // The catch-all name without a word the table knows stays a plain failure.
      {{"org.bluez.Error.Failed", "Software caused connection abort", L::none},
       codes_ext::kFailed,
       {}},
      {{"org.bluez.Error.Failed", "Operation failed with ATT error: 0x0e", L::none},
       codes_ext::kFailed,
       GattStatus::protocol_error},
      {{"org.bluez.Error.NotPermitted", "Write not permitted", L::none},
       kAccessDenied,
       GattStatus::access_denied},
      {{"org.bluez.Error.NotAuthorized", "Not Authorized", L::none},
       kAccessDenied,
       GattStatus::access_denied},
      {{"org.bluez.Error.NotReady", "Resource Not Ready", L::none}, codes::kIllegalStateChange, {}},
      {{"org.freedesktop.DBus.Error.UnknownMethod", "No such method", L::none},
       codes::kNotImplemented,
       {}},
      {{"org.bluez.Error.NotSupported", "Not Supported", L::none}, codes::kNotImplemented, {}},
      {{"org.freedesktop.DBus.Error.UnknownObject", "No such object", L::none},
       codes::kDeviceUnreachable,
       {}},
      {{"org.freedesktop.DBus.Error.ServiceUnknown", "not activatable", L::none},
       codes::kIllegalStateChange,
       {}},
      {{"", "Timeout was reached", L::timed_out}, codes_ext::kTimedOut, {}},
      {{"", "The connection is closed", L::disconnected}, codes::kIllegalStateChange, {}},
      {{"org.example.Error.Odd", "odd", L::none}, codes_ext::kFailed, {}},
  };
  for (const auto& c : cases) {
    const auto error = platform_error(c.error);
    EXPECT_EQ(error.code, c.code) << c.error.name << " " << c.error.message;
    const auto outcome = gatt_outcome(c.error);
    // If the outcome holds an error instead of a status, success stands in for it; no row expects
    // success, so the comparison then fails instead of reading the wrong alternative.
    if (c.gatt_status) {
      EXPECT_EQ(std::get_if<GattStatus>(&outcome) ? *std::get_if<GattStatus>(&outcome)
                                                  : GattStatus::success,
                *c.gatt_status)
          << c.error.name;
    } else {
      // An assertion, not an expectation: std::get on the next line would throw if the outcome
      // were a status.
      ASSERT_TRUE(std::holds_alternative<PlatformError>(outcome)) << c.error.name;
      EXPECT_EQ(std::get<PlatformError>(outcome), error);
    }
  }
}

// Name and message are joined by a colon, and an empty message leaves the name alone without one.
// The code follows in brackets as upper-case hexadecimal.
TEST(BluezErrors, TheTextNamesTheErrorAndCarriesTheCodeTheRetryRuleSearches) {
  const auto error = platform_error({"org.bluez.Error.InProgress", "In Progress"});
  EXPECT_EQ(error.text(), "org.bluez.Error.InProgress: In Progress (0x800704C7)");
  EXPECT_EQ(platform_error({"org.bluez.Error.NotReady", ""}).text(),
            "org.bluez.Error.NotReady (0x8000000D)");
}

}  // namespace
}  // namespace tavio::platform::ble::bluez
