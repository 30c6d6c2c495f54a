/*
 * Checks the two functions that turn free text into names fit for disk and for logs, mostly
 * through tables of input and expected output. Each table is a struct, a parameterised fixture and
 * a list of cases, and one test body runs for every entry. Separate tests cover the length limit
 * and the log message, which need more than a pair of strings.
 */
#include "plugins/integrations/gdt/encoding/file_names.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

struct SanitizeCase {
  std::string input;
  std::string output;
};

// Test listings show the case's input rather than its bytes.
void PrintTo(const SanitizeCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class SanitizeFilenameTest : public ::testing::TestWithParam<SanitizeCase> {};

// Compares the whole result, so a case pins what is replaced, what is dropped and what is trimmed
// at the ends all at once.
TEST_P(SanitizeFilenameTest, GivesASafeStem) {
  EXPECT_EQ(sanitize_filename(GetParam().input), GetParam().output);
}

// In the first case the umlauts expand to "ue", the comma vanishes and the space becomes an
// underscore. "COM10" stays as it is while "lpt1" gains a prefix, and "nul.txt" needs none because
// losing its dot already makes it "nultxt". Some literals are split because a hex escape takes in
// every hex digit after it: "\x96" followed directly by "ffnung" would read the letters f as part
// of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeFilenameTest,
    ::testing::Values(
        SanitizeCase{"M\xC3\xBCller, J\xC3\xBCrgen", "Mueller_Juergen"},
        SanitizeCase{"  ..Anna..  ", "Anna"}, SanitizeCase{"***", "unnamed"},
        SanitizeCase{"", "unnamed"}, SanitizeCase{"lpt1", "_lpt1"}, SanitizeCase{"Con", "_Con"},
        SanitizeCase{"COM10", "COM10"}, SanitizeCase{"nul.txt", "nultxt"},
        SanitizeCase{"\xC3\x84rzte \xC3\x96"
                     "ffnung \xC3\x9C"
                     "ber Stra\xC3\x9F"
                     "e",
                     "Aerzte_Oeffnung_Ueber_Strasse"},
        SanitizeCase{
            "\xC3\x80\xC3\x89\xC3\x8E\xC3\x93\xC3\x99\xC3\x91\xC3\x87 \xC3\xA0\xC3\xA9\xC3\xAE"
            "\xC3\xB3\xC3\xB9\xC3\xB1\xC3\xA7",
            "AEIOUNC_aeiounc"},
        // Latin-1 letters outside the table and everything above U+00FF are dropped.
        SanitizeCase{"\xC3\x85"
                     "se \xC3\x98stby \xCE\xA9",
                     "se_stby"},
        SanitizeCase{"a/b\\c:d*e?f\"g<h>i|j\tk", "abcdefghijk"}, SanitizeCase{"__x__", "x"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(SanitizeFilename, CutsLongNamesTo200Characters) {
  const std::string long_name(300, 'a');
  EXPECT_EQ(sanitize_filename(long_name), std::string(200, 'a'));
  // Expansion happens before the cut: 150 umlauts become 300 letters.
  std::string umlauts;
  // Each umlaut is two bytes and becomes the two letters "ae". Cutting first would keep all 150
  // umlauts, since 150 is below the limit, and give 300 letters, so the size check below tells the
  // two orders apart.
  for (int i = 0; i < 150; ++i) umlauts += "\xC3\xA4";
  const std::string stem = sanitize_filename(umlauts);
  EXPECT_EQ(stem.size(), 200u);
  EXPECT_EQ(stem.substr(0, 4), "aeae");
}

TEST(SanitizeFilename, LogsOnlyWhenTheNameChanged) {
  tavio::testing::LogCapture logs;
  sanitize_filename("Anna_Meier");
  EXPECT_TRUE(logs.messages_for("gdt::encode").empty());
  // The space becomes an underscore, so this call must add exactly one message; the unchanged name
  // before it added none.
  sanitize_filename("Anna Meier");
  EXPECT_EQ(logs.messages_for("gdt::encode"),
            std::vector<std::string>{"Sanitized filename, input=Anna Meier, output=Anna_Meier"});
  // The message carries the full input, so its level is checked along with its text.
  EXPECT_EQ(logs.records().back().level, log::Level::debug);
}

struct RedactCase {
  std::string path;
  std::string redacted;
};

// Test listings show the case's input rather than its bytes.
void PrintTo(const RedactCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class RedactPathTest : public ::testing::TestWithParam<RedactCase> {};

// Folder names and the file's stem must both disappear from the result; at most the last extension
// survives, with its case kept.
TEST_P(RedactPathTest, KeepsOnlyTheExtension) {
  EXPECT_EQ(redact_path(GetParam().path), GetParam().redacted);
}

// Only the part after the last dot counts, so "archive.tar.gz" keeps "gz", and a leading dot as in
// ".gdtrc" starts no extension. An extension with invalid UTF-8, a space or a control character is
// dropped whole rather than cleaned up.
INSTANTIATE_TEST_SUITE_P(Cases, RedactPathTest,
                         ::testing::Values(RedactCase{"/in/Mueller/note.GDT", "<redacted>.GDT"},
                                           RedactCase{"archive.tar.gz", "<redacted>.gz"},
                                           RedactCase{"/in/.gdtrc", "<redacted>"},
                                           RedactCase{"/in/README", "<redacted>"},
                                           RedactCase{"/in/.patient.gdt.lock", "<redacted>.lock"},
                                           RedactCase{"/in/x.\xFF\xFE", "<redacted>"},
                                           RedactCase{"/in/Smith.HIV-result password=hunter2",
                                                      "<redacted>"},
                                           RedactCase{"/in/x.g\x1b[2Jdt", "<redacted>"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace tavio::gdt
