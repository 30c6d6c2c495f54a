/*
 * Checks date parsing, sex codes and the extraction of a whole patient, including what each log
 * level may contain. The first two run as value-parameterised tables in which an absent optional
 * stands for a rejected date or a blank code. The extraction tests build their records through
 * patient_record_of and compare results, error details and captured log lines.
 */
#include "plugins/integrations/gdt/api/patient_extraction.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// Sets the sender by hand for 8316, because extraction reads record.sender and not the field. The
// line is added as an ordinary field as well, and ids are not checked.
GdtRecord patient_record_of(const Lines& lines) {
  GdtRecord record;
  for (const auto& [id, content] : lines) {
    if (id == "8316") record.sender = content;
    record.add_field(id, content);
  }
  return record;
}

// One input with its expected outcome; the message is compared only when no date is expected.
struct DateCase {
  std::string value;
  std::optional<std::string> date;  // absent: invalid
  std::string message;              // the ParseError's message when invalid
};

// Test listings show the case's input rather than its bytes.
void PrintTo(const DateCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class DateOfBirthTest : public ::testing::TestWithParam<DateCase> {};

// A valid case returns early, so the checks below it apply to rejected input alone. The streamed
// date or error is evaluated only when its assertion fails, which is when that side of the result
// exists.
TEST_P(DateOfBirthTest, ReadsDayFirstThenYearFirst) {
  const DateCase& c = GetParam();
  auto date = parse_date_of_birth(c.value);
  if (c.date) {
    ASSERT_TRUE(date.has_value()) << date.error().display();
    EXPECT_EQ(*date, *c.date);
    return;
  }
  ASSERT_FALSE(date.has_value()) << *date;
  // as gives a null pointer for another kind of error, so the assertion on it must come before the
  // fields are read.
  const auto* e = date.error().as<GdtError::ParseError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->field_id, "3103");
  EXPECT_EQ(e->message, c.message);
}

// The inputs of eight bytes get past the length check and test the later steps. "01131899" fails
// twice: day-first gives month 13 and year 1899, year-first gives year 113. The "+" cases would
// pass a number reader that takes signs, so they pin the digit check. The literal with the
// two-byte letter is split because a hex escape would otherwise swallow the digits after it. Tests
// are named by index, since the inputs hold characters that a test name must not contain.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateOfBirthTest,
    ::testing::Values(
        DateCase{"07031985", "1985-03-07", ""}, DateCase{"19850307", "1985-03-07", ""},
        DateCase{"31021985", "1985-02-31", ""},  // no calendar check
        DateCase{"+7031985", std::nullopt, "Cannot parse date '+7031985' as DDMMYYYY or YYYYMMDD"},
        DateCase{"+1+12000", std::nullopt, "Cannot parse date '+1+12000' as DDMMYYYY or YYYYMMDD"},
        DateCase{"2000+1+1", std::nullopt, "Cannot parse date '2000+1+1' as DDMMYYYY or YYYYMMDD"},
        DateCase{"01011900", "1900-01-01", ""},
        DateCase{"31122100", "2100-12-31", ""},
        // Day-first fails on the year range; year-first then reads 2024-02-11.
        DateCase{"20240211", "2024-02-11", ""},
        DateCase{"00001985", std::nullopt, "Cannot parse date '00001985' as DDMMYYYY or YYYYMMDD"},
        DateCase{"7.3.1985", std::nullopt, "Cannot parse date '7.3.1985' as DDMMYYYY or YYYYMMDD"},
        DateCase{"0113"
                 "1899",
                 std::nullopt, "Cannot parse date '01131899' as DDMMYYYY or YYYYMMDD"},
        DateCase{"\xC3\xA4"
                 "031985",
                 std::nullopt,
                 "Cannot parse date '\xC3\xA4"
                 "031985' as DDMMYYYY or YYYYMMDD"},
        DateCase{"1985-03-07", std::nullopt,
                 "Invalid date format: '1985-03-07' (expected 8 digits)"},
        DateCase{" 07031985", std::nullopt, "Invalid date format: ' 07031985' (expected 8 digits)"},
        DateCase{"", std::nullopt, "Invalid date format: '' (expected 8 digits)"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// An absent gender means that the code is blank, which differs from "unknown" for a code that is
// not recognised.
struct GenderCase {
  std::string raw;
  std::optional<std::string> gender;
};

// Test listings show the case's input rather than its bytes.
void PrintTo(const GenderCase& c, std::ostream* os) { *os << '"' << c.raw << '"'; }

class GenderTest : public ::testing::TestWithParam<GenderCase> {};

TEST_P(GenderTest, NormalisesTheSexCode) {
  EXPECT_EQ(normalize_gender(GetParam().raw), GetParam().gender);
}

// " m\t" covers trimming together with lower case, "MW" the match on the whole code, and the
// two-byte letter a value that ASCII upper-casing leaves alone.
INSTANTIATE_TEST_SUITE_P(Cases, GenderTest,
                         ::testing::Values(GenderCase{"1", "male"}, GenderCase{"M", "male"},
                                           GenderCase{"m", "male"}, GenderCase{" m\t", "male"},
                                           GenderCase{"2", "female"}, GenderCase{"w", "female"},
                                           GenderCase{"F", "female"}, GenderCase{"3", "other"},
                                           GenderCase{"d", "other"}, GenderCase{"X", "unknown"},
                                           GenderCase{"MW", "unknown"},
                                           GenderCase{"\xC3\xA4", "unknown"},
                                           GenderCase{"   ", std::nullopt},
                                           GenderCase{"", std::nullopt}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// The empty 3000 shows that presence is enough for a required field, and the space before the last
// name shows that values are stored untrimmed. Only the derived gender is normalised: " w " stays
// in genderRaw while gender becomes "female".
TEST(ExtractPatientData, TakesRequiredAndOptionalFields) {
  auto patient = extract_patient_data(patient_record_of({{"8000", "6301"},
                                                 {"8316", "PRAXIS01"},
                                                 {"3000", ""},
                                                 {"3101", " Meier"},
                                                 {"3102", "Eva"},
                                                 {"3103", "07031985"},
                                                 {"3110", " w "}}),
                                      "/in/p.gdt");
  ASSERT_TRUE(patient.has_value()) << patient.error().display();
  EXPECT_EQ(patient->patientId, "");
  EXPECT_EQ(patient->lastName, " Meier");
  EXPECT_EQ(patient->firstName, "Eva");
  EXPECT_EQ(patient->dateOfBirth, "1985-03-07");
  EXPECT_EQ(patient->genderRaw, " w ");
  EXPECT_EQ(patient->gender, "female");
  EXPECT_EQ(patient->sourceGdtId, "PRAXIS01");
  EXPECT_EQ(patient->sourceFile, "/in/p.gdt");
  EXPECT_EQ(patient->extendedContext, std::nullopt);
  EXPECT_EQ(patient->contextForSession, std::nullopt);
}

// A blank code still fills genderRaw, so a field that was sent blank can be told from one that was
// not sent. Without an 8316 line the sender stays empty.
TEST(ExtractPatientData, BlankSexKeepsRawWithoutGender) {
  auto patient = extract_patient_data(
      patient_record_of({{"3000", "1"}, {"3101", "A"}, {"3102", "B"}, {"3110", "  "}}), std::nullopt);
  ASSERT_TRUE(patient.has_value());
  EXPECT_EQ(patient->genderRaw, "  ");
  EXPECT_EQ(patient->gender, std::nullopt);
  EXPECT_EQ(patient->sourceGdtId, "");
  EXPECT_EQ(patient->sourceFile, std::nullopt);
}

// The last case lacks both 3000 and 3101 and must name 3000, which fixes the order of the required
// fields.
TEST(ExtractPatientData, MissingRequiredFieldNamesTheFirstMissing) {
  struct Case {
    Lines lines;
    std::string id;
    std::string name;
  };
  for (const Case& c : {Case{{{"3101", "A"}, {"3102", "B"}}, "3000", "Patient ID"},
                        Case{{{"3000", "1"}, {"3102", "B"}}, "3101", "Last Name"},
                        Case{{{"3000", "1"}, {"3101", "A"}}, "3102", "First Name"},
                        Case{{{"3102", "B"}}, "3000", "Patient ID"}}) {
    auto patient = extract_patient_data(patient_record_of(c.lines), std::nullopt);
    ASSERT_FALSE(patient.has_value());
    const auto* e = patient.error().as<GdtError::MissingRequiredField>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->field_id, c.id);
    EXPECT_EQ(e->field_name, c.name);
  }
}

// One diagnosis and one remark are enough to produce a context. The session text is compared
// exactly, including the space after the code and the empty line between the sections.
TEST(ExtractPatientData, ClinicalContextComesWithItsText) {
  auto patient = extract_patient_data(
      patient_record_of({{"3000", "1"}, {"3101", "A"}, {"3102", "B"}, {"6001", "I10"}, {"6227", "x"}}),
      std::nullopt);
  ASSERT_TRUE(patient.has_value());
  ASSERT_TRUE(patient->extendedContext.has_value());
  EXPECT_EQ(patient->extendedContext->diagnoses.size(), 1u);
  EXPECT_EQ(patient->contextForSession, "Diagnosen:\n- I10 \n\nAnmerkungen:\n- x\n");
}

// Warning and info lines reach the crash service: no names, dates of birth or full paths there.
TEST(ExtractPatientData, KeepsPatientDataOutOfInfoAndWarningLines) {
  // Must exist before the call below, or the lines that it writes would be missed.
  tavio::testing::LogCapture logs;
  // The date has ten bytes, so it fails the length check. That triggers the warning and the debug
  // line with the error text, while the patient is still returned.
  auto patient = extract_patient_data(
      patient_record_of({{"3000", "4711"}, {"3101", "Meier"}, {"3102", "Eva"}, {"3103", "1985-03-07"}}),
      "/in/Meier \"Eva\".gdt");
  ASSERT_TRUE(patient.has_value());
  EXPECT_EQ(patient->dateOfBirth, std::nullopt);

  std::vector<std::string> debug;
  for (const auto& r : logs.records()) {
    // Other targets are skipped, so the exact list below depends only on the parser's own lines.
    if (r.target != "gdt::parser") continue;
    // Levels are ordered, so this takes in info and everything above it. Lower levels may hold
    // names and dates and are collected for the comparison below.
    if (r.level >= log::Level::info) {
      EXPECT_EQ(r.message.find("Meier"), std::string::npos) << r.message;
      EXPECT_EQ(r.message.find("Eva"), std::string::npos) << r.message;
      EXPECT_EQ(r.message.find("1985"), std::string::npos) << r.message;
    } else {
      debug.push_back(r.message);
    }
  }
  EXPECT_TRUE(logs.contains("Could not parse date of birth, field_id=3103"));
  EXPECT_TRUE(logs.contains("Patient data extracted, source=<redacted>.gdt"));
  // Compares the debug lines in full and in order, so adding, removing or moving one in the
  // extraction means changing this list. The raw strings with the x delimiter contain a
  // parenthesis followed by a quote, which would end a plain raw string too early.
  EXPECT_EQ(debug, (std::vector<std::string>{
                       R"(Extracting patient data, source=Some("/in/Meier \"Eva\".gdt"))",
                       R"x(Could not parse date of birth, error=ParseError { field_id: "3103", )x"
                       R"x(message: "Invalid date format: '1985-03-07' (expected 8 digits)" })x",
                       R"(Patient data extracted, patient_id=4711, name=Eva Meier, )"
                       R"(source=Some("/in/Meier \"Eva\".gdt"))",
                       "No GDT 3.5 extended context found"}));
}

}  // namespace
}  // namespace tavio::gdt
