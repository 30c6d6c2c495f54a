/*
 * Pins the texts and codes that GdtError gives out and the way system error numbers become IoError
 * kinds. A table with one entry per error variant drives the display, code and JSON checks
 * together. The debug form and the errno mapping have tests of their own, and the last one also
 * follows an IoError through GdtError to the displayed text.
 */
#include "plugins/integrations/gdt/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace tavio::gdt {
namespace {

// GdtError has no default constructor, so every case has to name its error explicitly.
struct ErrorCase {
  GdtError error;
  std::string display;
  std::string code;
};

// Test listings show the case's input rather than its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << '"' << c.code << '"'; }

class GdtErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GdtErrorTest, DisplaysAndSerialisesWithItsCode) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(c.error.display(), c.display);
  EXPECT_EQ(c.error.error_code(), c.code);
  // Comparing the dumped text also checks the order of the keys, with "message" first.
  EXPECT_EQ(c.error.serialize().dump(),
            (nlohmann::ordered_json{{"message", c.display}, {"error_code", c.code}}).dump());
}

// The twelve cases follow the order of the variant's alternatives. As the codes are looked up by
// position, a table out of step with the variant shows up here as a wrong code, which the size
// check at compile time cannot notice. A new variant needs a case here too.
INSTANTIATE_TEST_SUITE_P(
    Variants, GdtErrorTest,
    ::testing::Values(
        ErrorCase{GdtError::FileError{IoError::custom(
                      IoErrorKind::timed_out,
                      "Timeout waiting for file to become stable: /in/a.gdt (file may still be "
                      "written by PVS)")},
                  "File error: Timeout waiting for file to become stable: /in/a.gdt (file may "
                  "still be written by PVS)",
                  "INTEGRATION_GDT_FILE_ERROR"},
        ErrorCase{GdtError::InvalidLineFormat{3, "Invalid length prefix: 'hel'"},
                  "Invalid GDT line format at line 3: Invalid length prefix: 'hel'",
                  "INTEGRATION_GDT_INVALID_LINE_FORMAT"},
        ErrorCase{GdtError::LengthMismatch{2, 17, 12},
                  "Length mismatch at line 2: declared 17, actual 12",
                  "INTEGRATION_GDT_LENGTH_MISMATCH"},
        ErrorCase{GdtError::MissingRequiredField{"3101", "Last Name"},
                  "Missing required field: 3101 (Last Name)",
                  "INTEGRATION_GDT_MISSING_REQUIRED_FIELD"},
        ErrorCase{GdtError::EncodingError{"bad"}, "Encoding error: bad",
                  "INTEGRATION_GDT_ENCODING_ERROR"},
        ErrorCase{GdtError::InvalidRecordType{"6999"}, "Invalid or unsupported record type: 6999",
                  "INTEGRATION_GDT_INVALID_RECORD_TYPE"},
        ErrorCase{GdtError::ParseError{"3103", "x"}, "Failed to parse field 3103: x",
                  "INTEGRATION_GDT_PARSE_ERROR"},
        ErrorCase{GdtError::NotEnabled{},
                  "GDT integration is not enabled. Please configure it in Settings.",
                  "INTEGRATION_GDT_NOT_ENABLED"},
        ErrorCase{GdtError::NotConfigured{"Output folder is not configured."},
                  "Output folder is not configured.", "INTEGRATION_GDT_NOT_CONFIGURED"},
        ErrorCase{GdtError::PdfError{"no font"}, "PDF error: no font", "INTEGRATION_GDT_PDF_ERROR"},
        ErrorCase{GdtError::WatcherError{"stopped"}, "stopped", "INTEGRATION_GDT_WATCHER_ERROR"},
        ErrorCase{GdtError::Internal{"GDT file not found: /in/x.gdt"},
                  "GDT file not found: /in/x.gdt", "INTEGRATION_GDT_INTERNAL"}));

// The ParseError message holds both quotes and a backslash, so the expected text shows each of
// them escaped once. The length and line numbers stay unquoted, and a variant without data prints
// its bare name with no braces.
TEST(GdtErrorDebug, NamesTheVariantAndQuotesTexts) {
  EXPECT_EQ(GdtError(GdtError::ParseError{"3103", "Cannot parse \"x\\y\""}).write_debug(),
            R"(ParseError { field_id: "3103", message: "Cannot parse \"x\\y\"" })");
  EXPECT_EQ(GdtError(GdtError::InvalidLineFormat{3, "m"}).write_debug(),
            R"(InvalidLineFormat { line: 3, message: "m" })");
  EXPECT_EQ(GdtError(GdtError::Internal{"t"}).write_debug(), R"(Internal("t"))");
  EXPECT_EQ(GdtError(GdtError::NotEnabled{}).write_debug(), "NotEnabled");
}

// Covers the three transient kinds and three that are not. EBUSY stands for the numbers without a
// mapping of their own: it falls to other and so does not count as transient.
TEST(IoErrorTest, ClassifiesSystemErrors) {
  struct Case {
    int code;
    IoErrorKind kind;
    bool transient;
  };
  for (const Case& c :
       {Case{ENOENT, IoErrorKind::not_found, false},
        Case{EACCES, IoErrorKind::permission_denied, false},
        Case{ETIMEDOUT, IoErrorKind::timed_out, true}, Case{EINTR, IoErrorKind::interrupted, true},
        Case{EAGAIN, IoErrorKind::would_block, true}, Case{EBUSY, IoErrorKind::other, false}}) {
    const IoError e = IoError::from_errno(c.code);
    EXPECT_EQ(e.kind, c.kind) << c.code;
    EXPECT_EQ(e.is_transient(), c.transient) << c.code;
    // The wording comes from the system, so the test asks only that there is some and that it
    // reaches the user unchanged after the prefix.
    EXPECT_FALSE(e.message.empty());
    EXPECT_EQ(GdtError(GdtError::FileError{e}).display(), "File error: " + e.message);
  }
}

}  // namespace
}  // namespace tavio::gdt
