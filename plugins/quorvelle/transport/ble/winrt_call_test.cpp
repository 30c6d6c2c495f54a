#include "plugins/quorvelle/transport/ble/winrt_call.h"

#include <gtest/gtest.h>

#include "plugins/quorvelle/transport/ble/subscription.h"
#include "plugins/quorvelle/transport/ble/winrt_transport.h"

namespace tavio::quorvelle::ble {
namespace {

TEST(WinrtTimeoutCode, LabelsMapToTheirExpiryTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"GetGattServicesAsync(Cached)", "BLE_DISCOVER_SERVICES_TIMEOUT"},
      {"GetGattServicesAsync(Uncached)", "BLE_DISCOVER_SERVICES_TIMEOUT"},
      {"GetCharacteristicsForUuidAsync(Cached)", "BLE_DISCOVER_SERVICES_TIMEOUT"},
      {"FromBluetoothAddressAsync", "BLE_CONNECT_TIMEOUT"},
      {"send_command", "WINRT_send_command_TIMEOUT"},
      {"write_bytes", "WINRT_write_bytes_TIMEOUT"},
      {"GattSession::FromDeviceIdAsync", "WINRT_GattSession__FromDeviceIdAsync_TIMEOUT"},
      {"CMD_NOTIFY", "WINRT_CMD_NOTIFY_TIMEOUT"},
      {"ReadClientCharacteristicConfigurationDescriptorAsync",
       "WINRT_ReadClientCharacteristicConfigurationDescriptorAsync_TIMEOUT"},
      {"n\xC3\xA4h", "WINRT_n_h_TIMEOUT"},  // one "_" per character, not per byte
  };
  for (const auto& [label, code] : cases) EXPECT_EQ(winrt_timeout_code(label), code) << label;
}

TEST(WinrtCall, PlatformErrorsAndEnumerationsPrintAsTheRetryRuleExpects) {
  const platform::ble::PlatformError error{0x800704C7, "The operation was canceled by the user."};
  EXPECT_EQ(winrt_error(error).display(),
            "connection error: WINRT_ERROR: The operation was canceled by the user. (0x800704C7)");
  EXPECT_TRUE(classify_subscribe_error(winrt_error(error)));
  EXPECT_TRUE(classify_subscribe_error(QuorvelleError::connection("x (0x80650012)")));
  EXPECT_FALSE(classify_subscribe_error(QuorvelleError::connection("WINRT_CMD_NOTIFY_TIMEOUT")));
  EXPECT_FALSE(classify_subscribe_error(winrt_error({0x8007048F, "unreachable"})));
  EXPECT_EQ(status_text(platform::ble::GattStatus::access_denied), "GattCommunicationStatus(3)");
  EXPECT_EQ(write_option_text(platform::ble::WriteOption::without_response), "GattWriteOption(1)");
  EXPECT_EQ(cccd_text(platform::ble::CccdValue::indicate),
            "GattClientCharacteristicConfigurationDescriptorValue(2)");
  EXPECT_EQ(connection_status_text(platform::ble::ConnectionStatus::connected),
            "BluetoothConnectionStatus(1)");
}

}  // namespace
}  // namespace tavio::quorvelle::ble
