/*
 * Runs a table of bodies through decode_body_text, covering the marks, declared charsets, unknown
 * labels and malformed UTF-16.
 */
#include "base/body_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tavio {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(BodyText, ByteOrderMarkDecidesBeforeTheDeclaredCharset) {
  struct Case {
    std::string content_type;
    // Cases with zero bytes pass an explicit length, because building a string from a bare literal
    // stops at the first zero.
    std::string bytes;
    std::string text;
  } cases[] = {
      {"text/plain; charset=iso-8859-1", "\xEF\xBB\xBFZ\xC3\xBCrich", "Z\xC3\xBCrich"},
      {"application/json", std::string("\xFF\xFE{\0\xFC\0}\0", 8), "{\xC3\xBC}"},
      {"text/plain; charset=utf-8", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
      // A lone surrogate and an odd trailing byte are replaced, not dropped.
      {"text/plain", std::string("\xFF\xFE\x00\xD8x\0y", 7), kFffd + "x" + kFffd},
      {"text/plain; charset=UTF-16BE", std::string("\0a\0b", 4), "ab"},
      {"text/plain; charset=latin1", "caf\xE9", "caf\xC3\xA9"},
      {"text/plain; charset=koi8-unknown", "Z\xFCrich", "Z" + kFffd + "rich"},
      {"", "plain", "plain"},
  };
  // With the unknown koi8 label the body is read as UTF-8, where 0xFC cannot start a character and
  // becomes U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.text) << c.content_type;
}

}  // namespace
}  // namespace tavio
