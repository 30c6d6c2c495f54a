/*
 * Feeds raw bytes to decode_gdt_bytes and compares both the UTF-8 text and the exact log lines
 * under gdt::decode. The log is part of the check because the function returns text alone, and the
 * same text can come out of different decoding paths. The table goes from byte-order marks through
 * malformed input after a second mark to records that declare their own character set in fields
 * 9206 and 9218.
 */
#include "plugins/integrations/gdt/encoding/decode.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

// One input with its expected outcome. The name is also used unchanged as the test's suffix, so it
// may hold only letters, digits and underscores and must be unique in the table.
struct DecodeCase {
  const char* name;
  // A plain literal converted to std::string ends at its first NUL, so inputs with zero bytes are
  // built with bytes(), and expected texts with lit() or an explicit length.
  std::string bytes;
  std::string text;  // UTF-8
  // All messages in order, with a stripped mark reported before the decoding. The byte count is
  // taken after stripping: the nine bytes of Utf8BomIsDropped lose a three-byte mark and are
  // logged as 6.
  std::vector<std::string> logs;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Takes int rather than char because a value such as 0xE4 does not fit a signed char, and brace
// initialization rejects the narrowing. Values are expected to lie between 0 and 0xFF.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A literal with embedded NUL bytes.
template <std::size_t N>
std::string lit(const char (&s)[N]) {
  // N counts the terminating NUL the compiler adds, so N - 1 keeps the embedded zeros and drops
  // just that one: "A\x00" has N = 3 and gives two bytes.
  return std::string(s, N - 1);
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// The capture has to exist before the decode call, since the messages are written while it runs.
TEST_P(DecodeTest, DecodesAndLogsTheChosenEncoding) {
  const DecodeCase& c = GetParam();
  tavio::testing::LogCapture logs;
  auto text = decode_gdt_bytes(c.bytes);
  // Decoding has no failing input, because CP437 takes whatever the other decoders refuse. The
  // assertion still has to stop the test here, as the next line dereferences the result.
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, c.text);
  // Compares the whole list, so an extra or reordered message fails too. "Decoded as Windows-1252"
  // stands for the entire sniffing step and is also expected where a second mark selected UTF-16.
  EXPECT_EQ(logs.messages_for("gdt::decode"), c.logs);
}

// Some literals are split because a hex escape swallows every hex digit after it: "\xA0" directly
// followed by "A" would be one escape. In UnpairedSurrogateAfterSecondMarkFallsBackToCp437 the
// first mark is stripped and the second selects UTF-16 LE; 0xD800 is followed by 0x0041, which is
// no low surrogate, so all six remaining bytes go through CP437 and 0xFF becomes a space. Among
// the declared sets, 9206 beats the version: a 02.10 record with 9206 = 3 is read as ISO 8859-1,
// while one without 9206 is CP437, unless its bytes are valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    ::testing::Values(
        DecodeCase{"Empty", "", "", {"Decoded as UTF-8, bytes=0"}},
        DecodeCase{"Utf8BomIsDropped",
                   bytes({0xEF, 0xBB, 0xBF}) + "3000\xC3\xA4",
                   "3000\xC3\xA4",
                   {"Stripped UTF-8 BOM from input", "Decoded as UTF-8, bytes=6"}},
        DecodeCase{"TwoBomBytesAreNoMark",
                   bytes({0xEF, 0xBB}),
                   "\xC3\xAF\xC2\xBB",
                   {"Decoded as Windows-1252, bytes=2"}},
        DecodeCase{"LoneE4IsWindows1252",
                   "M" + bytes({0xE4}) + "rz",
                   "M\xC3\xA4rz",
                   {"Decoded as Windows-1252, bytes=4"}},
        DecodeCase{"C3A4IsUtf8", "M\xC3\xA4rz", "M\xC3\xA4rz", {"Decoded as UTF-8, bytes=5"}},
        DecodeCase{"EuroAndUndefinedWindows1252Bytes",
                   bytes({0x80, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0xFF}),
                   "\xE2\x82\xAC\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC3\xBF",
                   {"Decoded as Windows-1252, bytes=7"}},
        // The mark of UTF-16 is dropped but the rest is not read as UTF-16.
        DecodeCase{"Utf16LeMarkThenAscii",
                   bytes({0xFF, 0xFE, 'H', 0, 'i', 0}),
                   std::string("H\0i\0", 4),
                   {"Stripped UTF-16 LE BOM from input", "Decoded as UTF-8, bytes=4"}},
        DecodeCase{"Utf16BeMarkThenAscii",
                   bytes({0xFE, 0xFF, 0, 'H'}),
                   std::string("\0H", 2),
                   {"Stripped UTF-16 BE BOM from input", "Decoded as UTF-8, bytes=2"}},
        // A second mark selects the UTF decoder for what follows it.
        DecodeCase{"SecondUtf16LeMarkDecodesUtf16",
                   bytes({0xFF, 0xFE, 0xFF, 0xFE, 0xC4, 0x00}),
                   "\xC3\x84",
                   {"Stripped UTF-16 LE BOM from input", "Decoded as Windows-1252, bytes=4"}},
        DecodeCase{"SecondUtf16BeMarkDecodesUtf16",
                   bytes({0xFE, 0xFF, 0xFE, 0xFF, 0x00, 0xDC}),
                   "\xC3\x9C",
                   {"Stripped UTF-16 BE BOM from input", "Decoded as Windows-1252, bytes=4"}},
        // Malformed after a second mark: the whole rest, mark included, goes through CP437.
        DecodeCase{"SecondUtf8MarkWithInvalidBytesFallsBackToCp437",
                   bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 0x81, 0xFF}),
                   "\xE2\x88\xA9\xE2\x95\x97\xE2\x94\x90\xC3\xBC ",
                   {"Stripped UTF-8 BOM from input", "Decoded as CP437, bytes=5"}},
        DecodeCase{"OddUtf16AfterSecondMarkFallsBackToCp437",
                   bytes({0xFF, 0xFE, 0xFF, 0xFE, 0x41}),
                   " \xE2\x96\xA0"
                   "A",
                   {"Stripped UTF-16 LE BOM from input", "Decoded as CP437, bytes=3"}},
        DecodeCase{"UnpairedSurrogateAfterSecondMarkFallsBackToCp437",
                   bytes({0xFF, 0xFE, 0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00}),
                   lit(" \xE2\x96\xA0\x00\xE2\x95\xAA"
                       "A\x00"),
                   {"Stripped UTF-16 LE BOM from input", "Decoded as CP437, bytes=6"}},
        // The record's own word on its character set, read before decoding (table of the
        // code pages GDT files come in).
        DecodeCase{"Gdt2RecordWithoutCharsetIsCp437",
                   "014921802.10\r\n0163101M\x94"
                   "ller\r\n0153102\x8E"
                   "rger\r\n0193106D\x81"
                   "sseldorf\r\n",
                   "014921802.10\r\n0163101M\xC3"
                   "\xB6"
                   "ller\r\n0153102\xC3"
                   "\x84"
                   "rger\r\n0193106D\xC3"
                   "\xBC"
                   "sseldorf\r\n",
                   {"Decoded as CP437 (declared), bytes=62"}},
        DecodeCase{"Charset2IsCp437",
                   "01092062\r\n014921803.00\r\n0163101M\x94"
                   "ller\r\n",
                   "01092062\r\n014921803.00\r\n0163101M\xC3"
                   "\xB6"
                   "ller\r\n",
                   {"Decoded as CP437 (declared), bytes=39"}},
        // The label ISO 8859-1 reads as Windows-1252, which fills 0x80 to 0x9F with letters.
        DecodeCase{"Charset3IsLatin1EvenInGdt2",
                   "014921802.10\r\n01092063\r\n0163101M\xF6"
                   "ller\r\n0163101\x80"
                   "\x94"
                   "\r\n",
                   "014921802.10\r\n01092063\r\n0163101M\xC3"
                   "\xB6"
                   "ller\r\n0163101\xE2\x82\xAC\xE2\x80\x9D"
                   "\r\n",
                   {"Decoded as ISO 8859-1 (declared), bytes=50"}},
        // "Ã¤" in a declared 8-bit set is valid UTF-8 as well; the declaration wins.
        DecodeCase{"DeclaredCharsetOutranksTheUtf8Guess",
                   "01092063\r\n0163101M\xC3\xA4"
                   "ller\r\n",
                   "01092063\r\n0163101M\xC3\x83\xC2\xA4"
                   "ller\r\n",
                   {"Decoded as ISO 8859-1 (declared), bytes=26"}},
        DecodeCase{"Charset1LeavesEightBitBytesToWindows1252",
                   "01092061\r\n0163101M\x94"
                   "ller\r\n",
                   "01092061\r\n0163101M\xE2"
                   "\x80"
                   "\x9D"
                   "ller\r\n",
                   {"Decoded as Windows-1252, bytes=25"}},
        DecodeCase{"Gdt3WithoutCharsetIsWindows1252",
                   "014921803.00\r\n0163101M\xE4"
                   "rz\r\n",
                   "014921803.00\r\n0163101M\xC3"
                   "\xA4"
                   "rz\r\n",
                   {"Decoded as Windows-1252, bytes=27"}},
        DecodeCase{"Gdt2InUtf8StaysUtf8",
                   "014921802.10\r\n0163101M\xC3"
                   "\xB6"
                   "ller\r\n",
                   "014921802.10\r\n0163101M\xC3"
                   "\xB6"
                   "ller\r\n",
                   {"Decoded as UTF-8, bytes=30"}},
        // Overlong and surrogate encodings are not valid UTF-8.
        DecodeCase{"OverlongIsNotUtf8",
                   bytes({0xC0, 0xAF}),
                   "\xC3\x80\xC2\xAF",
                   {"Decoded as Windows-1252, bytes=2"}},
        DecodeCase{"EncodedSurrogateIsNotUtf8",
                   bytes({0xED, 0xA0, 0x80}),
                   "\xC3\xAD\xC2\xA0\xE2\x82\xAC",
                   {"Decoded as Windows-1252, bytes=3"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavio::gdt
