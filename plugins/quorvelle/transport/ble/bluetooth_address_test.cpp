/*
 * Pins what the address parser accepts and refuses, including that a refusal is a connection error
 * carrying the id exactly as given.
 */
#include "plugins/quorvelle/transport/ble/bluetooth_address.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavio::quorvelle::ble {
namespace {

TEST(ParseBluetoothAddress, ReadsSixHexBytesMostSignificantFirst) {
  EXPECT_EQ(parse_bluetooth_address("0A:1B:2C:3D:4E:5F"), 0x0A1B2C3D4E5FULL);
  EXPECT_EQ(parse_bluetooth_address("0a:1b:2c:3d:4e:5f"), 0x0A1B2C3D4E5FULL);
  // Each part is read as a number, not as two fixed digits: "+A" gives 0x0A, "001" gives 0x01 and
  // "F" gives 0x0F.
  EXPECT_EQ(parse_bluetooth_address("+A:001:2C:3D:4E:F"), 0x0A012C3D4E0FULL);
  for (std::string_view bad :
       {"0A:1B:2C:3D:4E", "0A:1B:2C:3D:4E:5F:60", "0A::2C:3D:4E:5F", "0A:1B:2C:3D:4E:100",
        "0A:-1:2C:3D:4E:5F", "0A:+:2C:3D:4E:5F", "0A:1G:2C:3D:4E:5F", ""}) {
    const auto parsed = parse_bluetooth_address(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(),
              QuorvelleError::connection("WINRT_BAD_BLUETOOTH_ADDRESS: " + std::string(bad)));
  }
}

}  // namespace
}  // namespace tavio::quorvelle::ble
