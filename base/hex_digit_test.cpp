/*
 * Checks reading and writing of hexadecimal digits, first against fixed values and then against
 * each other over all 256 byte values.
 */
#include "base/hex_digit.h"

#include <gtest/gtest.h>

#include <utility>

namespace tavio {
namespace {

// Each digit range's ends, and the characters just outside them.
TEST(HexDigit, DigitsOfEitherCaseAndNothingBesideThem) {
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},  {'A', 10},
                                        {'F', 15}, {'/', -1}, {':', -1}, {'`', -1},  {'g', -1},
                                        {'@', -1}, {'G', -1}, {' ', -1}, {'\0', -1}, {'\xff', -1}};
  for (const auto& [c, value] : cases) {
    // The character is printed as its number because NUL and 0xff would not show in the message.
    EXPECT_EQ(hex_digit_value(c), value) << "character " << static_cast<int>(c);
  }
}

TEST(HexDigit, BytesAreWrittenAsTwoLowerCaseDigitsEach) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(lower_hex(bytes), "000fa5ff");
  EXPECT_EQ(lower_hex({}), "");
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int b = 0; b < 256; ++b) {
    const unsigned char one[] = {static_cast<unsigned char>(b)};
    const auto text = lower_hex(one);
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(hex_digit_value(text[0]) * 16 + hex_digit_value(text[1]), b) << text;
  }
}

}  // namespace
}  // namespace tavio
