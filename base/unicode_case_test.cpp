#include "base/unicode_case.h"

#include <gtest/gtest.h>

namespace tavio::unicode {
namespace {

TEST(UnicodeCase, LowerUsesTheFullMapping) {
  EXPECT_EQ(to_lower_full("ABC \xC3\x89"), "abc \xC3\xA9");
  EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(to_lower_full("a\xFF"
                          "B"),
            "a\xFF"
            "b");  // invalid bytes pass through
}

TEST(UnicodeCase, NfkcFoldsCompatibilityForms) {
  // Full-width "ＵＮＩＴ-７", the "ﬁ" ligature, and a decomposed "é" that composes.
  EXPECT_EQ(nfkc("\xEF\xBC\xB5\xEF\xBC\xAE\xEF\xBC\xA9\xEF\xBC\xB4-\xEF\xBC\x97"), "UNIT-7");
  EXPECT_EQ(nfkc("\xEF\xAC\x81le"), "file");
  EXPECT_EQ(nfkc("e\xCC\x81"), "\xC3\xA9");
  EXPECT_EQ(nfkc("a\xFF"), "a\xFF");  // not UTF-8: unchanged
}

}  // namespace
}  // namespace tavio::unicode
