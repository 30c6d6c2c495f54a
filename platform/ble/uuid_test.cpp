/*
 * Checks UUID parsing and printing, and how a platform error is put into text.
 */
#include "platform/ble/uuid.h"

#include <gtest/gtest.h>

#include "platform/ble/ble_error.h"

namespace tavio::platform::ble {
namespace {

TEST(Uuid, ReadsAndWritesTheHyphenatedForm) {
  // The upper-case A3 is accepted and comes back as a3.
  const auto uuid = Uuid::parse("001120A3-2233-4455-6677-889912345678");
  ASSERT_TRUE(uuid);
  EXPECT_EQ(uuid->bytes[0], 0x00);
  EXPECT_EQ(uuid->bytes[3], 0xA3);
  EXPECT_EQ(uuid->bytes[15], 0x78);
  EXPECT_EQ(uuid->to_string(), "001120a3-2233-4455-6677-889912345678");
  EXPECT_FALSE(uuid->is_nil());
  EXPECT_TRUE(Uuid{}.is_nil());
  // Among the refused texts are 32 digits without hyphens, one of 35 characters, one ending in g,
  // and one with a plus in place of the first hyphen.
  for (std::string_view bad :
       {"", "001120a3223344556677889912345678", "001120a3-2233-4455-6677-88991234567",
        "001120a3-2233-4455-6677-88991234567g", "001120a3+2233-4455-6677-889912345678"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
}

TEST(PlatformError, TextCarriesTheCodeInUpperCaseHex) {
  EXPECT_EQ((PlatformError{0x800704C7, "The operation was canceled by the user."}).text(),
            "The operation was canceled by the user. (0x800704C7)");
  EXPECT_EQ((PlatformError{0x80650012, ""}).text(), "0x80650012");
}

}  // namespace
}  // namespace tavio::platform::ble
