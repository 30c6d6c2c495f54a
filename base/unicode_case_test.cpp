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

TEST(UnicodeCase, DecomposeWithoutMarksLeavesBaseLetters) {
  EXPECT_EQ(decompose_without_marks("\xC5\x91\xC4\x8D"), "oc");        // ő č
  EXPECT_EQ(decompose_without_marks("\xEF\xAC\x81"), "fi");             // ﬁ ligature
  EXPECT_EQ(decompose_without_marks("\xC5\x82"), "\xC5\x82");           // ł has no decomposition
  EXPECT_EQ(decompose_without_marks("\xE2\x85\x93"), "1\xE2\x81\x84" "3");  // ⅓: 1⁄3
  EXPECT_EQ(decompose_without_marks("a\xFF"), "a\xFF");
}

}  // namespace
}  // namespace tavio::unicode
