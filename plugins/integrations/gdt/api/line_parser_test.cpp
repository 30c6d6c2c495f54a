/*
 * Tests the splitter and the parser, mostly as tables of input text and expected outcome. One
 * table calls the splitter alone and pins the strategy that ran by its debug message; the others
 * use the text entry point, so their input is split first and then parsed. Success cases compare
 * fields and warnings, failure cases the line number and message. The plain tests at the end cover
 * the limit of one record per file and the members and lookups of the record.
 */
#include "plugins/integrations/gdt/api/line_parser.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plugins/integrations/gdt/api/line_splitter.h"
#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

using TextLines = std::vector<std::string>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Every (field id, content) of the record, ids in ascending order, contents in file order.
Fields flatten(const GdtRecord& record) {
  Fields out;
  for (const auto& [id, values] : record.fields) {
    for (const auto& v : values) out.emplace_back(id, v);
  }
  return out;
}

// Splitter and parser log under the same target, so the result can mix messages of both, in log
// order; other targets are left out.
std::vector<std::string> messages_at(const tavio::testing::LogCapture& logs, log::Level level) {
  std::vector<std::string> out;
  for (const auto& r : logs.records()) {
    if (r.target == "gdt::parser" && r.level == level) out.push_back(r.message);
  }
  return out;
}

struct SplitCase {
  const char* name;
  std::string text;
  TextLines lines;
  std::vector<std::string> debug;  // the strategy's record
  std::vector<std::string> warnings;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, PicksTheFirstStrategyThatFindsLines) {
  const SplitCase& c = GetParam();
  tavio::testing::LogCapture logs;
  EXPECT_EQ(split_gdt_lines(c.text), c.lines);
  // Two strategies can return the same lines, so the debug message is what shows which one ran; an
  // empty list means that none found a line.
  EXPECT_EQ(messages_at(logs, log::Level::debug), c.debug);
  EXPECT_EQ(messages_at(logs, log::Level::warn), c.warnings);
}

// The walk counts characters. In 0118000631001130004711 the first 011 covers 01180006310, and the
// walk goes on at position 11 with 01130004711. The line with Müller is 13 characters but 14
// bytes, and is still cut right before 010. In 000118000631 the lengths 000 and 001 at positions 0
// and 1 are too small and are stepped over; 011 at position 2 reaches past the end and is cut
// there. A single line goes to the walk because the standard strategy wants at least two.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTest,
    ::testing::Values(
        SplitCase{"CrLfLinesKeepTheirLeadingSpaces",
                  "01380006310\r\n  0143000 4711\r\n",
                  {"01380006310", "  0143000 4711"},
                  {"Split using standard line-by-line, lines=2"},
                  {}},
        SplitCase{"LfOnly",
                  "01380006301\n0143000 4711\n",
                  {"01380006301", "0143000 4711"},
                  {"Split using standard line-by-line, lines=2"},
                  {}},
        // A CR that is not right before the LF stays in its line.
        SplitCase{"StrayCrStaysInItsLine",
                  "01380006301\r\r\n0143000 4711\r\n",
                  {"01380006301\r", "0143000 4711"},
                  {"Split using standard line-by-line, lines=2"},
                  {}},
        SplitCase{"LinesWithoutLengthsAreDropped",
                  "01380006301\r\nGarbage line\r\n\r\n0143000 4711\r\n",
                  {"01380006301", "0143000 4711"},
                  {"Split using standard line-by-line, lines=2"},
                  {}},
        SplitCase{"SingleLineUsesTheLengthWalk",
                  "01380006310\r\n",
                  {"01380006310"},
                  {"Split using TLV boundaries, lines=1"},
                  {}},
        SplitCase{"ConcatenatedFields",
                  "0118000631001130004711",
                  {"01180006310", "01130004711"},
                  {"Split using TLV boundaries, lines=2"},
                  {}},
        SplitCase{"WalkCountsCharactersNotBytes",
                  "0133101M\xC3\xBCller0103102Eva",
                  {"0133101M\xC3\xBCller", "0103102Eva"},
                  {"Split using TLV boundaries, lines=2"},
                  {}},
        SplitCase{"WalkCutsTheLastSegmentAtTheEnd",
                  "0208000631",
                  {"0208000631"},
                  {"Split using TLV boundaries, lines=1"},
                  {}},
        SplitCase{"WalkAcceptsAPlusSign",
                  "+1380006310",
                  {"+1380006310"},
                  {"Split using TLV boundaries, lines=1"},
                  {}},
        SplitCase{"NonNumericLengthFallsBack",
                  "hello world",
                  {"hello world"},
                  {"Falling back to invalidated line splitting, lines=1"},
                  {"TLV parse error, reason=non_numeric_length, value=hel, position=0"}},
        SplitCase{"InvalidFieldIdEndsTheWalk",
                  "011ABCD6310",
                  {"011ABCD6310"},
                  {"Falling back to invalidated line splitting, lines=1"},
                  {"TLV parse error, reason=invalid_field_id, value=ABCD, position=0"}},
        // Five short lengths are skipped one character at a time; the sixth ends the walk.
        SplitCase{"SixInvalidLengthsEndTheWalk",
                  "000000000000",
                  {"000000000000"},
                  {"Falling back to invalidated line splitting, lines=1"},
                  {"TLV parse error, reason=invalid_length, length=0, position=0",
                   "TLV parse error, reason=invalid_length, length=0, position=1",
                   "TLV parse error, reason=invalid_length, length=0, position=2",
                   "TLV parse error, reason=invalid_length, length=0, position=3",
                   "TLV parse error, reason=invalid_length, length=0, position=4",
                   "TLV parse error, reason=invalid_length, length=0, position=5"}},
        SplitCase{"InvalidLengthIsSkipped",
                  "000118000631",
                  {"0118000631"},
                  {"Split using TLV boundaries, lines=1"},
                  {"TLV parse error, reason=invalid_length, length=0, position=0",
                   "TLV parse error, reason=invalid_length, length=1, position=1"}},
        SplitCase{"EmptyTextLogsNothing", "", {}, {}, {}},
        SplitCase{"BlankTextWarns",
                  "  \r\n\xC2\xA0\t\r\n",
                  {},
                  {},
                  {"Could not split content into valid lines, content_length=0"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParseCase {
  const char* name;
  std::string text;
  std::string record_type;
  // In the order flatten gives, not file order: 3000 comes before 8000 even when 8000 is the first
  // line.
  Fields fields;
  // Warnings of both stages, so a case that warns while splitting has to list that too.
  std::vector<std::string> warnings;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, BuildsTheRecord) {
  const ParseCase& c = GetParam();
  tavio::testing::LogCapture logs;
  auto record = parse_gdt_text(c.text);
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_EQ(record->record_type, c.record_type);
  EXPECT_EQ(flatten(*record), c.fields);
  EXPECT_EQ(messages_at(logs, log::Level::warn), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(ParseCase{"LeadingSpaceOfContentSurvives",
                                "01380006310\r\n0143000 4711\r\n",
                                "6310",
                                {{"3000", " 4711"}, {"8000", "6310"}},
                                {}},
                      ParseCase{"DeclaredWithoutLineEnd",
                                "01380006310\r\n0123000 4711\r\n",
                                "6310",
                                {{"3000", " 4711"}, {"8000", "6310"}},
                                {}},
                      ParseCase{"WrongDeclaredLengthOnlyWarns",
                                "01380006310\r\n0173000 4711\r\n",
                                "6310",
                                {{"3000", " 4711"}, {"8000", "6310"}},
                                {"TLV length mismatch, line=2, declared=17, actual=12"}},
                      ParseCase{"SingleLine", "01380006310", "6310", {{"8000", "6310"}}, {}},
                      ParseCase{"PlusSignLength", "+1380006310", "6310", {{"8000", "6310"}}, {}},
                      ParseCase{"EmptyContent",
                                "0098000\r\n0143000 4711\r\n",
                                "",
                                {{"3000", " 4711"}, {"8000", ""}},
                                {}},
                      ParseCase{"TrailingWhiteSpaceIsGone",
                                "0143101Meier \xC2\xA0\r\n0123102Eva\t\r\n",
                                "",
                                {{"3101", "Meier"}, {"3102", "Eva"}},
                                {}},
                      ParseCase{"EmptyFile", "", "", {}, {}},
                      ParseCase{"BlankFile",
                                " \r\n \r\n",
                                "",
                                {},
                                {"Could not split content into valid lines, content_length=0"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParseErrorCase {
  const char* name;
  std::string text;
  // Counts from 1 over the lines the splitter returned, which can differ from the line in the text
  // when some were dropped.
  std::size_t line;
  std::string message;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const ParseErrorCase& c, std::ostream* os) { *os << c.name; }

class ParseErrorTest : public ::testing::TestWithParam<ParseErrorCase> {};

TEST_P(ParseErrorTest, FailsTheWholeRecord) {
  const ParseErrorCase& c = GetParam();
  auto record = parse_gdt_text(c.text);
  ASSERT_FALSE(record.has_value());
  const auto* e = record.error().as<GdtError::InvalidLineFormat>();
  ASSERT_NE(e, nullptr) << record.error().display();
  EXPECT_EQ(e->line, c.line);
  EXPECT_EQ(e->message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseErrorTest,
    ::testing::Values(
        ParseErrorCase{"WordsAreNoLength", "hello world", 1, "Invalid length prefix: 'hel'"},
        ParseErrorCase{"MinusSign", "-1380006310", 1, "Invalid length prefix: '-13'"},
        ParseErrorCase{"SpaceInLength", "1 380006310", 1, "Invalid length prefix: '1 3'"},
        ParseErrorCase{"LetterInFieldId", "01380006310\r\n014300X 4711\r\n", 2,
                       "Invalid field ID: '300X' (must be 4 digits)"},
        // Passes the standard filter on bytes, then fails on characters.
        ParseErrorCase{"MultiByteLineTooShort", "01380006310\r\n009\xC3\xA4\xC3\xA4\xC3\xA4\r\n", 2,
                       "Line too short: 6 chars (minimum 7)"},
        ParseErrorCase{"ShortFallbackLine", "12\r\nabc\r\n", 1,
                       "Line too short: 2 chars (minimum 7)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two records are two patients: read as one, the first would carry the second's values.
TEST(GdtRecordTest, AFileWithSeveralRecordsIsRefused) {
  // The first text repeats one record type with different values of 3000, the second has three
  // different types; the message must give the number of 8000 lines in both.
  for (const auto& [text, count] : std::vector<std::pair<std::string, int>>{
           {"01380006301\r\n0143000 4711\r\n01380006301\r\n0143000 4712\r\n", 2},
           {"01380006301\r\n01380006310\r\n01380006302\r\n", 3}}) {
    auto record = parse_gdt_text(text);
    ASSERT_FALSE(record.has_value()) << count;
    EXPECT_EQ(record.error().display(),
              fmt::format("Failed to parse field 8000: the file holds {} records; a GDT file is "
                          "read only when it holds one",
                          count));
    EXPECT_EQ(record.error().error_code(), "INTEGRATION_GDT_PARSE_ERROR");
  }
}

TEST(GdtRecordTest, HeaderMembersAndFieldLists) {
  // Nine lines with six different ids. 8316 comes twice: the header member keeps the later LABOR,
  // while the list keeps both values. The 6228 values stay in file order although a 3000 line
  // stands between two of them.
  auto record = parse_gdt_text(
      "01380006301\r\n0158316PRAXIS\r\n0148315TAVIO\r\n01392180210\r\n"
      "0136228zwei\r\n0136228drei\r\n0143000 4711\r\n0136228vier\r\n0148316LABOR\r\n");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->record_type, "6301");
  EXPECT_EQ(record->sender, "LABOR");
  EXPECT_EQ(record->receiver, "TAVIO");
  EXPECT_EQ(record->version, "0210");
  EXPECT_EQ(record->field_values("8316"), (TextLines{"PRAXIS", "LABOR"}));
  EXPECT_EQ(record->field_values("6228"), (TextLines{"zwei", "drei", "vier"}));
  // Counts ids, not lines: three lines of 6228 and two of 8316 add one each.
  EXPECT_EQ(record->field_count(), 6u);
  EXPECT_EQ(record->get_field("3000"), " 4711");
  EXPECT_EQ(record->get_field("3101"), std::nullopt);
  EXPECT_TRUE(record->field_values("3101").empty());
}

TEST(GdtRecordTest, RecordWithoutHeaders) {
  // A text without an 8000 line is accepted: the parser refuses more than one, not none, and
  // leaves the header members empty.
  auto record = parse_gdt_text("0123000123\r\n0153101Muster\r\n0143102Erika\r\n");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->record_type, "");
  EXPECT_EQ(record->sender, "");
  EXPECT_EQ(record->receiver, "");
  EXPECT_EQ(record->version, "");
  EXPECT_EQ(record->field_count(), 3u);
}

}  // namespace
}  // namespace tavio::gdt
