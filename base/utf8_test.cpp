/*
 * Runs tables of byte strings through reading, appending and trimming and compares the results
 * with expected values. Many rows sit beside a limit of the encoding, such as U+D7FF just below
 * the surrogates. The checks are EXPECT, so a failing row does not stop the rows after it.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace tavio::utf8 {
namespace {

TEST(Utf8Sequence, ReadsWellFormedSequencesAndMeasuresIllFormedOnes) {
  struct Case {
    std::string text;
    bool valid;
    std::size_t length;
    char32_t code_point;
  } cases[] = {
      {"A", true, 1, U'A'},
      {"\xC3\xA9", true, 2, 0xE9},
      {"\xE2\x82\xAC", true, 3, 0x20AC},
      {"\xF0\x9F\x98\x80", true, 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", true, 4, 0x10FFFF},
      {"\xED\x9F\xBF", true, 3, 0xD7FF},
      {"\x80", false, 1, kReplacement},          // lone continuation byte
      {"\xC0\xAF", false, 1, kReplacement},      // overlong lead byte
      {"\xE0\x80\x80", false, 1, kReplacement},  // overlong three-byte form
      {"\xED\xA0\x80", false, 1, kReplacement},  // surrogate
      {"\xF4\x90\x80\x80", false, 1, kReplacement},  // above U+10FFFF
      {"\xF5\x80", false, 1, kReplacement},
      {"\xE2\x82", false, 2, kReplacement},  // cut off at the end
      {"\xE2\x82"
       "A",
       false, 2, kReplacement},
      {"\xF0\x9F\x98", false, 3, kReplacement},
  };
  for (const auto& c : cases) {
    const Sequence seq = sequence_at(c.text, 0);
    EXPECT_EQ(seq.valid, c.valid) << testing::PrintToString(c.text);
    EXPECT_EQ(seq.length, c.length) << testing::PrintToString(c.text);
    EXPECT_EQ(seq.code_point, c.code_point) << testing::PrintToString(c.text);
    // The whole text is valid only when its first sequence is valid and also takes every byte of
    // it.
    EXPECT_EQ(is_valid(c.text), c.valid && c.length == c.text.size());
  }
  EXPECT_TRUE(is_valid(""));
  EXPECT_FALSE(is_valid("ok\xC3"));
  EXPECT_EQ(sequence_at("ab\xC3\xA9", 2).code_point, 0xE9u);
  // FF gives one U+FFFD. The closing E2 9C lacks its third byte and gives one U+FFFD for both
  // bytes, not two.
  EXPECT_EQ(code_points("a\xC3\xBC\xFF\xE2\x9C\x93\xE2\x9C"), U"a\u00fc\ufffd\u2713\ufffd");
}

// U+FFFF is a noncharacter but still encodes as itself; the surrogate and the value above U+10FFFF
// become EF BF BD.
TEST(Utf8Append, WritesEachLengthAndReplacesWhatIsNoCharacter) {
  struct Case {
    char32_t code_point;
    std::string bytes;
  } cases[] = {
      {0x41, "A"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // The leading "x" shows that append adds to the string instead of overwriting it.
    std::string out = "x";
    append(out, c.code_point);
    EXPECT_EQ(out, "x" + c.bytes) << static_cast<std::uint32_t>(c.code_point);
  }
}

// E2 80 is also how some white space begins (E2 80 A8 is U+2028), so the cut-off rows check that
// trimming does not take the bare prefix for white space.
TEST(Utf8Trim, RemovesUnicodeWhiteSpaceAndKeepsInvalidBytes) {
  struct Case {
    std::string text;
    std::string start_trimmed;
    std::string trimmed;
  } cases[] = {
      {"", "", ""},
      {" \t\n", "", ""},
      {"\xC2\xA0x y\xE3\x80\x80", "x y\xE3\x80\x80", "x y"},
      {"\xE2\x80\xA8x\xE2\x80\xAF", "x\xE2\x80\xAF", "x"},
      {" \xFF ", "\xFF ", "\xFF"},
      // a cut-off sequence at the end is text, all of its bytes kept
      {" a \xE2\x80", "a \xE2\x80", "a \xE2\x80"},
      {"\xE2\x80 ", "\xE2\x80 ", "\xE2\x80"},
      // U+200B is not white space
      {"\xE2\x80\x8B", "\xE2\x80\x8B", "\xE2\x80\x8B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_start(c.text), c.start_trimmed) << testing::PrintToString(c.text);
    EXPECT_EQ(trim(c.text), c.trimmed) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace tavio::utf8
