/*
 * Runs tables of inputs through the text helpers, the strict base64 decoder and the float
 * formatter, and compares exact results. Byte strings are written as hex escapes, so the expected
 * encoding doesn't depend on that of the source.
 */
#include "plugins/integrations/genie/api/text.h"

#include <gtest/gtest.h>

#include "plugins/integrations/genie/api/base64.h"
#include "base/number_text.h"

namespace tavio::genie {
namespace {

// U+FFFD, the replacement character, in UTF-8.
constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(Utf8LossyTest, ReplacesEachMaximalIllFormedSubpart) {
  // Some literals are split because a hex escape swallows every hex digit after it: "\xFFb" would
  // be one escape, not FF followed by b.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"a\xFF"
       "b",
       std::string("a") + kFffd + "b"},
      {"\xE2\x82", kFffd},  // truncated 3-byte sequence: one
      {"\xE2\x82"
       "A",
       std::string(kFffd) + "A"},
      {"\xC0\xAF", std::string(kFffd) + kFffd},                          // overlong: each byte
      {"\xED\xA0\x80", std::string(kFffd) + kFffd + kFffd},              // surrogate
      {"\xF4\x90\x80\x80", std::string(kFffd) + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    // The strict and the lossy function must agree: an error is reported exactly for the inputs
    // that the lossy one changes.
    EXPECT_EQ(utf8_error(c.in).has_value(), c.in != c.out);
  }
}

TEST(Utf8ErrorTest, NamesPositionsOnly) {
  EXPECT_EQ(utf8_error("ab\xFF"), "invalid utf-8 sequence of 1 bytes from index 2");
  // E2 announces three bytes, but the input ends after two.
  EXPECT_EQ(utf8_error("ab\xE2\x82"), "incomplete utf-8 byte sequence from index 2");
}

TEST(DecodeBodyTest, FollowsTheCharsetOfTheContentType) {
  // Bytes 80, 93 and 94 are the euro sign and curly quotes in windows-1252. With a missing or
  // unknown charset the text is read as UTF-8, where a lone FC becomes U+FFFD.
  struct Case {
    const char* content_type;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"text/xml; charset=utf-8", "Z\xC3\xBCrich", "Z\xC3\xBCrich"},
      {"text/xml; charset=ISO-8859-1", "Z\xFCrich", "Z\xC3\xBCrich"},
      {"text/xml;charset=\"latin1\"", "caf\xE9", "caf\xC3\xA9"},
      {"text/xml; charset=windows-1252", "\x80 \x93q\x94",
       "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"text/xml", "Z\xFCrich", std::string("Z") + kFffd + "rich"},
      {"text/xml; charset=x-unknown-9", "Z\xFCrich", std::string("Z") + kFffd + "rich"},
      {"", "ok", "ok"},
      {"text/xml; boundary=x; CHARSET = ISO-8859-1 ", "\xE9", "\xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_body(c.bytes, c.content_type), c.text) << c.content_type;
}

TEST(TrimTest, UnicodeAndXmlWhiteSpace) {
  // U+3000 and U+00A0 go at the start, a line feed and U+2028 at the end; the inner space stays.
  EXPECT_EQ(trim_unicode("\xE3\x80\x80\xC2\xA0 x y\n\xE2\x80\xA8"), "x y");
  EXPECT_EQ(trim_unicode_start(" \xC2\xA0x "), "x ");
  EXPECT_EQ(trim_unicode("\xC2\xA0"), "");
  // The no-break space isn't XML white space, so it stops the trim from the right.
  EXPECT_EQ(trim_xml_space(" \t\r\nx\xC2\xA0\n"), "x\xC2\xA0");
}

// In "Zg==" the g stands for 100000, whose low four bits are unused and zero. The h of "Zh==" is
// 100001, so a lenient decoder would give the same byte "f" for both.
TEST(Base64StrictTest, AcceptsOnlyCanonicalStandardBase64) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"Zh==", std::nullopt},  // non-zero unused bits
      {"Zm9=", std::nullopt},  // non-zero unused bits
      {"Zg", std::nullopt},    // padding missing
      {"Zg=", std::nullopt},
      {"Zm9v\nYmFy", std::nullopt},  // line break inside
      {" Zm9v", std::nullopt},
      {"Zm-_", std::nullopt},      // URL-safe alphabet
      {"Zg==Zg==", std::nullopt},  // padding in the middle
      {"Z===", std::nullopt},
      {"Zm=v", std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode_strict(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded) << c.text;
      EXPECT_EQ(*decoded, *c.bytes);
    } else {
      EXPECT_FALSE(decoded) << c.text;
    }
  }
}

// 16777216 is 2 to the power 24, up to which a 32-bit float holds every integer; very large and
// very small values must still come out without an exponent.
TEST(FormatF32Test, ShortestPlainDecimal) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {19.3f, "19.3"},           {20.0f, "20"},          {0.1f, "0.1"},
      {-2.5f, "-2.5"},           {1e10f, "10000000000"}, {1.5e-7f, "0.00000015"},
      {16777216.0f, "16777216"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.text);
}

}  // namespace
}  // namespace tavio::genie
