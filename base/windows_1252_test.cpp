/*
 * Checks that all 256 bytes survive a round trip, then pins single values, since a wrong table
 * entry used in both directions could still pass the first test.
 */
#include "base/windows_1252.h"

#include <gtest/gtest.h>

namespace tavio {
namespace {

TEST(Windows1252, EveryByteMapsToACharacterThatMapsBack) {
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(unicode_to_windows_1252(windows_1252_to_unicode(byte)), byte) << b;
  }
}

TEST(Windows1252, KnownCharacters) {
  EXPECT_EQ(windows_1252_to_unicode(0x80), U'€');
  EXPECT_EQ(windows_1252_to_unicode(0x9F), U'Ÿ');
  EXPECT_EQ(windows_1252_to_unicode(0x81), char32_t{0x81});  // undefined: the C1 control
  EXPECT_EQ(windows_1252_to_unicode(0xE4), U'ä');
  // U+0085 is absent although it is below 0x100, because byte 0x85 maps to U+2026.
  for (char32_t absent : {char32_t{0x0100}, char32_t{0x2603}, char32_t{0x1F600}, char32_t{0x85}}) {
    EXPECT_EQ(unicode_to_windows_1252(absent), std::nullopt) << static_cast<unsigned>(absent);
  }
}

}  // namespace
}  // namespace tavio
