/*
 * Checks the Windows-1252 encoder on three outputs at once: the bytes, the single log record and
 * the breadcrumb. Breadcrumbs travel through the log under their own target, so one capture sees
 * both kinds of record. A separate test holds windows_1252_size to the lengths the encoder writes.
 */
#include "plugins/integrations/gdt/encoding/encode.h"

#include <gtest/gtest.h>

#include "plugins/integrations/gdt/breadcrumbs.h"
#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

struct EncodeCase {
  const char* name;
  std::string text;   // UTF-8
  std::string bytes;  // expected Windows-1252 output
  std::string log;    // the one gdt::encode record
  // True exactly for the cases whose text holds a character without a Windows-1252 byte.
  bool breadcrumb;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, EncodesReplacesAndReports) {
  const EncodeCase& c = GetParam();
  tavio::testing::LogCapture logs;
  EXPECT_EQ(encode_windows_1252(c.text), c.bytes);
  // Comparing with a one-element list also proves that nothing else was logged under this target.
  EXPECT_EQ(logs.messages_for("gdt::encode"), std::vector<std::string>{c.log});

  std::vector<log::Record> crumbs;
  for (const auto& r : logs.records()) {
    if (r.target == kBreadcrumbTarget) crumbs.push_back(r);
  }
  if (!c.breadcrumb) {
    EXPECT_TRUE(crumbs.empty());
    return;
  }
  // Stops the test before crumbs[0] is read from an empty list; the assertion on fields below does
  // the same for fields[0].
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_EQ(crumbs[0].level, log::Level::warn);
  ASSERT_FALSE(crumbs[0].fields.empty());
  EXPECT_EQ(crumbs[0].fields[0].key, "category");
  EXPECT_EQ(crumbs[0].fields[0].value, "gdt.encode");
}

// AstralCharacterAmongLetters adds up as 1 byte for "a", 9 for "&#128512;" and 1 for "b": 11 bytes
// from 3 characters. U+0080 needs a reference because byte 0x80 belongs to the euro sign, while
// U+0081 keeps its own byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeTest,
    ::testing::Values(
        EncodeCase{"Strasse",
                   "Stra\xC3\x9F"
                   "e",
                   "Stra\xDF"
                   "e",
                   "Encoded to Windows-1252, chars=6, bytes=6", false},
        EncodeCase{"AsciiIsUnchanged", "01380006310\r\n", "01380006310\r\n",
                   "Encoded to Windows-1252, chars=13, bytes=13", false},
        EncodeCase{"Euro", "\xE2\x82\xAC", "\x80", "Encoded to Windows-1252, chars=1, bytes=1",
                   false},
        EncodeCase{"HighTableLetters", "\xC5\xBD\xC5\xA0\xE2\x80\x9E", "\x8E\x8A\x84",
                   "Encoded to Windows-1252, chars=3, bytes=3", false},
        // The undefined bytes decode to C1 controls; the encoder maps exactly those back.
        EncodeCase{"C1ControlOfUndefinedByte", "\xC2\x81", "\x81",
                   "Encoded to Windows-1252, chars=1, bytes=1", false},
        EncodeCase{"Omega", "\xCE\xA9", "&#937;",
                   "Windows-1252 encoding has unmappable characters, chars=1, bytes=6", true},
        EncodeCase{"C1ControlWithoutByte", "\xC2\x80", "&#128;",
                   "Windows-1252 encoding has unmappable characters, chars=1, bytes=6", true},
        EncodeCase{"AstralCharacterAmongLetters",
                   "a\xF0\x9F\x98\x80"
                   "b",
                   "a&#128512;b",
                   "Windows-1252 encoding has unmappable characters, chars=3, bytes=11", true}),
    [](const auto& info) { return std::string(info.param.name); });

// 0x3A9 is 937, three digits plus "&#" and ";" make 6; 0x1F600 is 128512, six digits make 9.
TEST(Windows1252Size, CountsReferencesAtTheirLength) {
  EXPECT_EQ(windows_1252_size(U'A'), 1u);
  EXPECT_EQ(windows_1252_size(U'ü'), 1u);
  EXPECT_EQ(windows_1252_size(U'€'), 1u);
  EXPECT_EQ(windows_1252_size(0x3A9), 6u);
  EXPECT_EQ(windows_1252_size(0x1F600), 9u);
}

}  // namespace
}  // namespace tavio::gdt
