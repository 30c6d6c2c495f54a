/*
 * Checks the note record from its single field lines up to the file in the output folder. Most
 * tests build a note for one fixed patient and either compare the lines of build_record_lines or
 * send the note through write_note_record into a temporary folder. The round-trip tests then read
 * the written file with the program's own parser, in both encodings. Time is virtual and starts at
 * a fixed instant, so generated file names are predictable and retry delays can be measured
 * exactly. Failures come from a fault-injecting file system set up before the send.
 */
#include "plugins/integrations/gdt/api/writer/note_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "plugins/integrations/gdt/api/gdt_reader.h"
#include "plugins/integrations/gdt/encoding/utf8.h"
#include "plugins/integrations/gdt/io/fault_injecting_file_system.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/scoped_time_zone.h"

namespace tavio::gdt {
namespace {

using namespace std::chrono;
using FaultFs = testing::FaultInjectingFileSystem;

// 2025-03-07 09:05:30.042 in UTC, the zone the tests run in.
const runtime::WallTimePoint kNoteTime =
    sys_days{year{2025} / March / 7} + hours{9} + minutes{5} + seconds{30} + milliseconds{42};
// The name that kNoteTime leads to: date and time to the second, then the milliseconds as three
// digits, so 42 ms gives "_042". It must change together with kNoteTime.
constexpr std::string_view kGeneratedName = "TAVIO2PVS_20250307090530_042.gdt";

// The last name holds one umlaut on purpose: two bytes in UTF-8 but one in Windows-1252, so the
// declared field length differs between the encodings.
PatientData anna() {
  PatientData p;
  p.patientId = "12345";
  p.lastName = "M\xC3\xBCller";
  p.firstName = "Anna";
  return p;
}

// Cuts only at the full CR LF pair, so a lone CR or LF stays inside its line. The terminators are
// not part of the result.
std::vector<std::string> split_crlf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + 2;
  }
  // After the last pair, start must sit at the end of the text; anything left over is an
  // unterminated line and fails the test. It would not appear in the result either.
  EXPECT_EQ(start, text.size()) << "the record must end with CR LF";
  return lines;
}

// Holds the temporary folder, the runtime and the time zone that the tests share. Each test gets a
// fresh instance, so files and clock time do not carry over from one test to the next.
class NoteWriterTest : public ::testing::Test {
 protected:
  // Sets the folder alone and leaves the other settings at their defaults, which the tests rely
  // on: Windows-1252, the category "BE" and a generated file name.
  GdtConfig config() const {
    GdtConfig c;
    c.outputFolder = folder_.path().string();
    return c;
  }

  // Builds the note and writes it on the runtime, as the note command does.
  std::expected<SendNoteResult, GdtError> send(const GdtConfig& c, std::string content,
                                               FileSystem* fs = nullptr) {
    // Without a file system of its own, a test writes through the real one.
    FileSystem& use = fs != nullptr ? *fs : *real_file_system();
    // The coroutine captures by reference, which holds because block_on returns only with the
    // result, while the arguments of send are still alive.
    return rt_.block_on([&]() -> boost::asio::awaitable<std::expected<SendNoteResult, GdtError>> {
      const GdtNote note = build_note(anna(), content, std::nullopt, std::nullopt);
      co_return co_await write_note_record(use, c, note);
    });
  }

  // Sorted, because a directory iterator gives its entries in no fixed order. Temporary files
  // would show up here too, which is how tests notice leftovers.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before the runtime, so the zone is set before the runtime exists and is restored
  // after it is gone. Notes take their date and time in local time.
  tavio::testing::ScopedTimeZone utc_{"UTC0"};
  // With virtual time the clock moves by the delays waited for, not by real time. Two sends
  // without a retry between them therefore see the same millisecond and want the same generated
  // name.
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true, .wall_start = kNoteTime}};
  testing::TempFolder folder_;
};

// The first three digits of a line count the whole line: 3 for the length itself, 4 for the field
// id, the content, and 2 for CR LF. "6310" has 4 bytes, so its line declares 13; an empty content
// declares 9.
TEST_F(NoteWriterTest, WritesTheRecordByteForByte) {
  // The single-byte record names its character set before the version: a 2.x record without
  // one counts as CP437 and its umlauts would read wrong.
  const std::vector<std::string> expected_1252 = {
      "0138000"
      "6310",
      "0168316"
      "TAVIO01",
      "0098315",
      "0109206"
      "3",
      "0149218"
      "02.10",
      "0143000"
      "12345",
      "0153101"
      "M\xFCller",
      "0133102"
      "Anna",
      "0176200"
      "07032025",
      "0156201"
      "090530",
      "0266205"
      "Consultation Note",
      "0116330"
      "BE",
      "0146220"
      "Hallo",
  };
  auto written = send(config(), "Hallo");
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(written->filename, kGeneratedName);
  EXPECT_EQ(written->filePath, (folder_.path() / kGeneratedName).string());
  EXPECT_EQ(written->message, "Note sent to PVS: " + written->filePath);
  EXPECT_EQ(split_crlf(testing::read_all(folder_.path() / kGeneratedName)), expected_1252);
  EXPECT_EQ(folder_names(), std::vector<std::string>{std::string(kGeneratedName)});

  // The clock has not moved, so the second note would get a name ending in "_2" if the first file
  // were still there.
  std::filesystem::remove(folder_.path() / kGeneratedName);
  GdtConfig utf8 = config();
  utf8.encoding = GdtEncoding::utf8;
  auto expected_utf8 = expected_1252;
  // Index 3 is the 9206 line, which a UTF-8 record does not carry. The erase moves the last name
  // from index 6 to 5, where its length grows from 15 to 16 for the second byte of the umlaut.
  expected_utf8.erase(expected_utf8.begin() + 3);
  expected_utf8[5] =
      "0163101"
      "M\xC3\xBCller";
  ASSERT_TRUE(send(utf8, "Hallo"));
  EXPECT_EQ(split_crlf(testing::read_all(folder_.path() / kGeneratedName)), expected_utf8);
}

// One row of the split table. The two vectors run in parallel, with one entry for each expected
// line.
struct FieldSplitCase {
  const char* name;
  std::string content;
  GdtEncoding encoding;
  bool single_line;
  std::vector<std::size_t> declared;    // the declared length of each line
  std::vector<std::size_t> characters;  // characters (code points) of content in each line
};
// GoogleTest finds this by its name and signature and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FieldSplitCase& c, std::ostream* os) { *os << c.name; }

class FieldLineSplit : public ::testing::TestWithParam<FieldSplitCase> {};

TEST_P(FieldLineSplit, CutsAtWholeCharactersWithinNineHundredNinetyBytes) {
  const FieldSplitCase& c = GetParam();
  const std::vector<std::string> lines =
      c.single_line ? std::vector{build_truncated_field_line("6220", c.content, c.encoding)}
                    : build_field_lines("6220", c.content, c.encoding);
  // Must stop the test on a mismatch, since the loop below indexes the expected values by line
  // number.
  ASSERT_EQ(lines.size(), c.declared.size());
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(std::stoul(lines[i].substr(0, 3)), c.declared[i]) << "line " << i;
    EXPECT_EQ(lines[i].substr(3, 4), "6220");
    const std::string content = lines[i].substr(7);
    // The lines are still UTF-8 at this stage, even for Windows-1252; only the declared length
    // already counts the bytes of the target encoding.
    EXPECT_EQ(utf8::count_code_points(content), c.characters[i]) << "line " << i;
    joined += content;
  }
  // Splitting must lose nothing, so the pieces joined give the content again. The single-line form
  // drops what is beyond the limit and cannot meet this.
  if (!c.single_line) {
    EXPECT_EQ(joined, c.content);
  }
}

// Each declared length is the encoded content plus 9, so 2000 letters split as 990, 990 and 20 and
// declare 999, 999 and 29. A character that would cross the limit moves whole to the next line:
// 989 letters and a two-byte umlaut make 991 bytes in UTF-8, giving 998 and 11, but exactly 990 in
// Windows-1252. The six-byte reference after 985 letters also makes 991, giving 994 and 15.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldLineSplit,
    ::testing::Values(FieldSplitCase{"ascii_2000",
                                std::string(2000, 'x'),
                                GdtEncoding::windows1252,
                                false,
                                {999, 999, 29},
                                {990, 990, 20}},
                      FieldSplitCase{"description_1000",
                                std::string(1000, 'd'),
                                GdtEncoding::windows1252,
                                true,
                                {999},
                                {990}},
                      FieldSplitCase{"umlaut_at_boundary_utf8",
                                std::string(989, 'a') + "\xC3\xBC",
                                GdtEncoding::utf8,
                                false,
                                {998, 11},
                                {989, 1}},
                      FieldSplitCase{"umlaut_at_boundary_1252",
                                std::string(989, 'a') + "\xC3\xBC",
                                GdtEncoding::windows1252,
                                false,
                                {999},
                                {990}},
                      // Omega is no Windows-1252 character: it counts as its reference "&#937;".
                      FieldSplitCase{"reference_at_boundary_1252",
                                std::string(985, 'a') + "\xCE\xA9",
                                GdtEncoding::windows1252,
                                false,
                                {994, 15},
                                {985, 1}},
                      FieldSplitCase{"empty", "", GdtEncoding::utf8, false, {9}, {0}}),
    [](const ::testing::TestParamInfo<FieldSplitCase>& info) { return std::string(info.param.name); });

TEST_F(NoteWriterTest, PlainBodySkipsBlankLinesAndKeepsSpaces) {
  // Empty lines are dropped, but a line of two spaces is content and is kept with length 11. With
  // no PDF reference the body ends the record, so its four lines are the last four.
  const GdtNote note = build_note(anna(), "A\r\n\r\nB\n  \n", std::nullopt, std::nullopt);
  const auto lines = build_record_lines(config(), note);
  std::vector<std::string> body(lines.end() - 4, lines.end());
  EXPECT_EQ(body, (std::vector<std::string>{"0116330BE", "0106220A", "0106220B", "0116220  "}));
}

// Puts line breaks and other control characters into the patient, config, description, body and
// path values. If one got through, a reader would take the rest of the value, such as "3000EVIL",
// for a field of its own.
TEST_F(NoteWriterTest, ControlCharactersNeverStartALineOfTheirOwn) {
  PatientData p = anna();
  p.lastName = "M\xC3\xBCller\r\n3000EVIL";
  p.firstName = "An\nna";
  p.dateOfBirth = "1990-05-17\r";
  p.genderRaw = "1\x1B";
  GdtConfig c = config();
  c.tavioGdtId = "TAVIO01\n8000";
  const GdtNote note = build_note(p, "first\rsecond\nthird\x0B", std::string("Visit\r\n6220x"),
                                  std::string("/x/a\nb.pdf"));
  const auto lines = build_record_lines(c, note);
  std::string text;
  for (const auto& line : lines) {
    for (char ch : line) {
      EXPECT_FALSE(ch == '\r' || ch == '\n' || ch == '\x1B' || ch == '\x0B') << line;
    }
    text += line + "\r\n";
  }
  // Joining the lines and splitting them again must give the same count; a CR LF inside a value
  // would raise it.
  EXPECT_EQ(split_crlf(text).size(), 18u);
  EXPECT_EQ(lines[1], "0218316TAVIO01 8000");
  // CR and LF each become a space, so two spaces appear. The 25 counts 16 characters as
  // Windows-1252 bytes, plus 9.
  EXPECT_EQ(lines[6], "0253101M\xC3\xBCller  3000EVIL");
  // The date is reordered by its parts first, so the stray CR travels with the day: "17" and a
  // space, then "05", then "1990".
  EXPECT_EQ(lines[8], "018310317 051990");
  EXPECT_EQ(lines[14], "0216220first second");  // a lone CR is no line break
  EXPECT_EQ(lines[15], "0156220third ");
  EXPECT_EQ(lines[17], "0166305a b.pdf");
}

TEST_F(NoteWriterTest, SectionsTakeTheirCategoryFromTheSectionTheMappingOrTheDefault) {
  GdtConfig c = config();
  c.defaultCategoryCode = "ZZ";
  c.sectionCategoryMapping = {{"befund", "A"}, {"BEFUND", "BE"}, {"\xC3\x84RZTLICH", "AE"}};
  // "Befund" takes "BE" from the upper-case key, not "A" from the lower-case one, and the
  // lower-case umlaut heading finds its upper-case key too. An empty category set on the section
  // itself counts as given and writes an empty 6330 line; only a section with neither its own
  // category nor a mapping falls back to "ZZ". The section with empty content writes its category
  // and nothing else.
  const std::vector<NoteSection> sections = {
      {"Befund", "Line 1\nLine 2", std::nullopt},
      {"Therapie", "T", std::string("")},
      {"Anamnese", "X", std::nullopt},
      {"\xC3\xA4rztlich", "", std::nullopt},
      {"", "E", std::nullopt},
  };
  auto body = [&](const GdtConfig& cfg) {
    const auto lines = build_record_lines(
        cfg, build_note_with_sections(anna(), sections, std::string(""), std::nullopt));
    // The empty description writes no 6205 line, so ten lines come before the body: five of
    // header, three of patient, then date and time.
    return std::vector<std::string>(lines.begin() + 10, lines.end());
  };
  EXPECT_EQ(body(c), (std::vector<std::string>{"0116330BE", "0156331Line 1", "0156331Line 2",
                                               "0096330", "0106331T", "0116330ZZ", "0106331X",
                                               "0116330AE", "0116330ZZ", "0106331E"}));
  // Each heading becomes a 6331 line ahead of the content. The last section's empty heading still
  // writes its line, which is the "0096331" just before "E".
  c.includeHeadingInSections = true;
  c.sectionCategoryMapping.clear();
  const auto with_headings = body(c);
  EXPECT_EQ(with_headings[0], "0116330ZZ");
  EXPECT_EQ(with_headings[1], "0156331Befund");
  EXPECT_EQ(with_headings.back(), "0106331E");
  EXPECT_EQ(with_headings[with_headings.size() - 2], "0096331");
}

TEST_F(NoteWriterTest, DescriptionAndPdfReference) {
  GdtConfig c = config();
  c.outputFolder = "/export/";
  // The PDF path is the last line of the record. The lambda changes the shared config, so the
  // folder of the latest call stays set for the checks after it.
  auto tail = [&](const std::string& folder, const std::string& pdf) {
    c.outputFolder = folder;
    return build_record_lines(c, build_note(anna(), "", std::string(""), pdf)).back();
  };
  // A PDF below the output folder is named relative to it, with or without a slash at the folder's
  // end; one elsewhere is named by its file name. "/exp" is no parent of "/export", so matching
  // goes by whole path components. A path without a file name is written in full.
  EXPECT_EQ(tail("/export/", "/export/docs/visit.pdf"), "0236305docs/visit.pdf");
  EXPECT_EQ(tail("/export", "/export/docs/visit.pdf"), "0236305docs/visit.pdf");
  EXPECT_EQ(tail("/other", "/export/docs/visit.pdf"), "0186305visit.pdf");
  EXPECT_EQ(tail("/exp", "/export/visit.pdf"), "0186305visit.pdf");
  EXPECT_EQ(tail("/export", "/export/"), "0176305/export/");

  const auto lines =
      build_record_lines(c, build_note(anna(), "", std::string(""), std::string("/x/y.pdf")));
  EXPECT_EQ(lines[lines.size() - 2], "0096304");  // the empty description, and no 6205 line
  EXPECT_EQ(lines[10], "0116330BE");
}

// The note as the program's own reader gets it back from the written record: the contents of
// its 6220 lines, with no length the reader finds wrong.
class NoteRoundTrip : public NoteWriterTest {
 protected:
  // Uses EXPECT with an early return because the ASSERT macros work only in functions that return
  // void. After a failure the caller compares against an empty list.
  std::vector<std::string> read_back(GdtEncoding encoding, const std::string& content) {
    GdtConfig c = config();
    c.encoding = encoding;
    // Repeated calls in one test see the same clock time, so the previous file must go first or
    // the next name would get a counter. Nothing happens if there is no such file.
    std::filesystem::remove(folder_.path() / kGeneratedName);
    // Must exist before the file is parsed, since it collects the parser's messages checked below.
    tavio::testing::LogCapture logs;
    auto written = send(c, content);
    EXPECT_TRUE(written) << written.error().display();
    if (!written) return {};
    auto record = rt_.block_on(read_and_parse_gdt(*real_file_system(), written->filePath));
    EXPECT_TRUE(record) << record.error().display();
    if (!record) return {};
    for (const auto& message : logs.messages_for("gdt::parser"))
      EXPECT_FALSE(message.starts_with("TLV length mismatch")) << message;
    return record->field_values("6220");
  }
};

TEST_F(NoteRoundTrip, TextsComeBackAsTheyWereWrittenInEitherEncoding) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> back;  // the same in both encodings
  };
  // 1400 characters: 1400 bytes in Windows-1252, which take two lines, and 2800 in UTF-8, which
  // take three.
  const std::string long_line = [] {
    std::string out;
    for (int i = 0; i < 700; ++i) out += "\xC3\xA4\xC3\x9F";  // "äß" 700 times
    return out;
  }();
  const Case cases[] = {
      {"umlauts",
       "\xC3\x84rger \xC3\xBC"
       "ber \xC3\x96l",
       {"\xC3\x84rger \xC3\xBC"
        "ber \xC3\x96l"}},
      {"names",
       "M\xC3\xBCller, Stra\xC3\x9F"
       "e",
       {"M\xC3\xBCller, Stra\xC3\x9F"
        "e"}},
      {"euro and quotes",
       "5 \xE2\x82\xAC \xE2\x80\x9E"
       "gut\xE2\x80\x9C",
       {"5 \xE2\x82\xAC \xE2\x80\x9E"
        "gut\xE2\x80\x9C"}},
      // Windows-1252 bytes of these two letters are valid UTF-8 as well.
      {"looks like UTF-8", "\xC3\x83\xC2\xA4", {"\xC3\x83\xC2\xA4"}},
      {"control characters become spaces",
       "a\x01"
       "b\x7F"
       "c\td",
       {"a b c\td"}},
      {"lines", "eins\r\nzwei\n\ndrei", {"eins", "zwei", "drei"}},
  };
  // Both encodings must give the same text back. The tab in the control character case survives,
  // while the other control characters turn into spaces. Empty lines are gone after reading.
  for (const auto& c : cases) {
    for (GdtEncoding encoding : {GdtEncoding::windows1252, GdtEncoding::utf8}) {
      EXPECT_EQ(read_back(encoding, c.content), c.back)
          << c.name << (encoding == GdtEncoding::utf8 ? " (UTF-8)" : " (Windows-1252)");
    }
  }
  // A long line comes back in pieces of at most 990 bytes, in order.
  for (GdtEncoding encoding : {GdtEncoding::windows1252, GdtEncoding::utf8}) {
    std::string joined;
    for (const auto& piece : read_back(encoding, long_line)) joined += piece;
    EXPECT_EQ(joined, long_line);
  }
}

TEST_F(NoteRoundTrip, GeneratedTextsComeBackWhereTheEncodingHoldsThem) {
  // Letters Windows-1252 holds (ASCII, Latin-1, the 0x80 to 0x9F letters) and, for UTF-8 only,
  // letters it does not.
  const std::vector<std::string> shared = {"a",
                                           "Z",
                                           "7",
                                           "-",
                                           "&",
                                           "#",
                                           ";",
                                           "\xC3\xA4",
                                           "\xC3\x96",
                                           "\xC3\x9F",
                                           "\xC3\xA9",
                                           "\xC2\xB5",
                                           "\xC3\xBF",
                                           "\xE2\x82\xAC",
                                           "\xE2\x80\x9E",
                                           "\xC5\xA0",
                                           "\xC2\x81"};
  const std::vector<std::string> utf8_only = {"\xCE\xA9", "\xE2\x89\xA4", "\xF0\x9F\x98\x80"};
  // The fixed seed gives the same texts on each run, and plain remainders are used because the
  // results of the standard distributions differ between libraries. A reported round can thus be
  // repeated.
  std::mt19937 random(20261217);
  for (int round = 0; round < 40; ++round) {
    // Odd rounds go out as UTF-8 and may use the wide letters; even rounds stay with what
    // Windows-1252 can hold.
    const bool wide = round % 2 == 1;
    std::string content;
    const int lines = 1 + static_cast<int>(random() % 3);
    for (int l = 0; l < lines; ++l) {
      if (l > 0) content += "\n";
      // One round in five allows up to 1500 letters a line, enough to pass the 990-byte limit; the
      // others stay at 60 or fewer. The length is at least 1, so no empty line arises.
      const int length = 1 + static_cast<int>(random() % (round % 5 == 0 ? 1500 : 60));
      for (int i = 0; i < length; ++i) {
        // One number covers both lists: values below shared.size() pick from the first, the rest
        // index the second.
        const auto pick = random() % (shared.size() + (wide ? utf8_only.size() : 0));
        content += pick < shared.size() ? shared[pick] : utf8_only[pick - shared.size()];
      }
    }
    const GdtEncoding encoding = wide ? GdtEncoding::utf8 : GdtEncoding::windows1252;
    std::string joined;
    for (const auto& piece : read_back(encoding, content)) joined += piece;
    std::string expected = content;
    // The line breaks separate fields and are not part of any content, so they are removed before
    // comparing with the joined pieces.
    std::erase(expected, '\n');
    EXPECT_EQ(joined, expected) << "round " << round;
  }
}

// Only text with exactly the three dashed parts is reordered. "1990-05" has two and merely loses
// its dash, and a date with dots stays as it is.
TEST(GdtDate, ReordersThreePartsAndDropsDashesOtherwise) {
  EXPECT_EQ(format_gdt_date("1990-05-17"), "17051990");
  EXPECT_EQ(format_gdt_date("17.05.1990"), "17.05.1990");
  EXPECT_EQ(format_gdt_date("1990-05"), "199005");
  EXPECT_EQ(format_gdt_date(""), "");
}

// Spaces around a fixed name are trimmed, an extension already there keeps its case, and a name
// without one gets ".gdt". A name of spaces only falls back to the generated name.
TEST_F(NoteWriterTest, FixedFileNames) {
  tavio::testing::LogCapture logs;
  GdtConfig c = config();
  c.outputFilename = " export.GDT ";
  EXPECT_EQ(send(c, "x").value().filename, "export.GDT");
  c.outputFilename = "export";
  EXPECT_EQ(send(c, "x").value().filename, "export.gdt");
  c.outputFilename = "   ";
  EXPECT_EQ(send(c, "x").value().filename, kGeneratedName);
  EXPECT_TRUE(
      logs.contains("Using filename, name=TAVIO2PVS_20250307090530_042.gdt, is_fixed=true"));
}

TEST_F(NoteWriterTest, NotesNeverReplaceAnUnreadNote) {
  // Same millisecond: the second note gets a name of its own.
  auto first = send(config(), "one");
  // The clock stands still between the two sends, so the generated name is taken and the counter
  // starts at 2.
  auto second = send(config(), "two");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->filename, "TAVIO2PVS_20250307090530_042_2.gdt");
  EXPECT_EQ(folder_names(), (std::vector<std::string>{std::string(kGeneratedName),
                                                      "TAVIO2PVS_20250307090530_042_2.gdt"}));

  // A fixed name that still holds a note is refused, and the waiting note stays as it was.
  GdtConfig fixed = config();
  fixed.outputFilename = "PVS.GDT";
  ASSERT_TRUE(send(fixed, "waiting"));
  const std::string before = testing::read_all(folder_.path() / "PVS.GDT");
  auto refused = send(fixed, "new");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "File error: The practice system has not read the previous note yet: PVS.GDT");
  EXPECT_EQ(testing::read_all(folder_.path() / "PVS.GDT"), before);
  // The three are the two generated notes and the waiting PVS.GDT.
  EXPECT_EQ(folder_names().size(), 3u) << "no temporary file is left behind";
}

// The error names the folder as configured, and the folder is not created: its parent stays empty.
TEST_F(NoteWriterTest, MissingOutputFolderWritesNothing) {
  GdtConfig c = config();
  c.outputFolder = (folder_.path() / "gone").string();
  auto result = send(c, "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "File error: Output folder does not exist: " + c.outputFolder);
  EXPECT_TRUE(folder_names().empty());
}

TEST_F(NoteWriterTest, AccessDeniedIsRetriedAfter200And400Milliseconds) {
  tavio::testing::LogCapture logs;
  FaultFs fs;
  GdtConfig c = config();
  c.outputFilename = "PVS.GDT";
  const auto target = folder_.path() / "PVS.GDT";
  // Three failures use up all three attempts. The fixed file name is needed so that the rename
  // target is known in advance.
  fs.fail(FaultFs::Op::rename, target, IoError::from_errno(EACCES), 3);
  const auto start = rt_.clock().now();
  auto result = send(c, "x", &fs);
  ASSERT_FALSE(result);
  // 200 ms after the first failure and 400 ms after the second; the third ends the write without a
  // further wait.
  EXPECT_EQ(rt_.clock().now() - start, milliseconds(600));
  EXPECT_EQ(fs.calls(FaultFs::Op::rename, target), 3);
  EXPECT_EQ(result.error().display(), "File error: Permission denied");

  // Sorts the captured records into warnings for each retry, the final error, and the breadcrumb
  // for the crash report.
  std::vector<std::string> warnings, errors, crumbs;
  for (const auto& r : logs.records()) {
    if (r.target == "gdt::writer" && r.level == log::Level::warn) warnings.push_back(r.message);
    if (r.target == "gdt::writer" && r.level == log::Level::error) errors.push_back(r.message);
    if (r.target == "crash::breadcrumb") crumbs.push_back(r.message);
  }
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "Atomic rename failed, attempt=1/3, error=Permission denied, delay=200ms",
                "Atomic rename failed, attempt=2/3, error=Permission denied, delay=400ms"}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Atomic write failed after retries, path=" + target.string() +
                           ", error=File error: Permission denied");
  ASSERT_EQ(crumbs.size(), 1u);
  // The log error carries the full path, while the breadcrumb keeps only the extension, because
  // breadcrumbs must not contain paths.
  EXPECT_EQ(crumbs[0],
            "Atomic write failed after retries, path=<redacted>.GDT, error=File error: "
            "Permission denied");
  EXPECT_TRUE(folder_names().empty()) << "a failed rename removes its temporary file";
}

TEST_F(NoteWriterTest, TransientWriteFailureThenSuccess) {
  tavio::testing::LogCapture logs;
  FaultFs fs;
  // Fails the first creation of any file, since the temporary name is unique and not known here.
  // The second attempt succeeds after one 200 ms delay.
  fs.fail_any(FaultFs::Op::create_new_synced, IoError::from_errno(EINTR), 1);
  const auto start = rt_.clock().now();
  auto result = send(config(), "x", &fs);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(rt_.clock().now() - start, milliseconds(200));
  EXPECT_TRUE(logs.contains(
      "Temp file write failed, attempt=1/3, error=Interrupted system call, delay=200ms"));
  EXPECT_EQ(folder_names(), std::vector<std::string>{std::string(kGeneratedName)});
}

TEST_F(NoteWriterTest, OtherErrorsAreNotRetried) {
  // A full disk, a rename across devices and an I/O error are returned at once. Three failures are
  // armed, but zero elapsed time shows that no retry delay began.
  for (int code : {ENOSPC, EXDEV, EIO}) {
    FaultFs fs;
    fs.fail_any(FaultFs::Op::rename, IoError::from_errno(code), 3);
    const auto start = rt_.clock().now();
    auto result = send(config(), "x", &fs);
    ASSERT_FALSE(result) << code;
    EXPECT_EQ(rt_.clock().now() - start, milliseconds(0)) << code;
    EXPECT_NE(result.error().as<GdtError::FileError>(), nullptr);
  }
  // Checked after all three rounds: each failed rename must also have removed its temporary file.
  EXPECT_TRUE(folder_names().empty());
}

}  // namespace
}  // namespace tavio::gdt
