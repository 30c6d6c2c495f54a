/*
 * Checks the extraction by feeding it small records built from id and content pairs and comparing
 * the whole returned context and the exact warnings. One parameterised test runs two tables of
 * cases: the first covers values, gaps and drops, the second the block and column layouts, with
 * helpers that build block records and their expected results. Separate tests at the end cover the
 * session text, the summary log and field_value_at. The order of the pairs is part of each case,
 * because the layout is read from it.
 */
#include "plugins/integrations/gdt/api/extended_context.h"

#include <gtest/gtest.h>

#include "plugins/integrations/gdt/api/session_context.h"
#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// A record whose lines stand in the given file order.
GdtRecord record_of(const Lines& lines) {
  GdtRecord record;
  // Lines go in one at a time and in order, because FieldGroup reads record.order to tell blocks
  // from columns; sorting them here would change what the cases test.
  for (const auto& [id, content] : lines) record.add_field(id, content);
  return record;
}

// Keeps only the warnings of the extraction's own log target, in the order they were logged. The
// info summary and the debug line for an empty result are left out, so a case need not list them.
std::vector<std::string> warnings(const tavio::testing::LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs.records()) {
    // Must match the target extended_context.cpp logs under; otherwise the list stays empty and
    // cases expecting a warning fail.
    if (r.target == "gdt::parser" && r.level == log::Level::warn) out.push_back(r.message);
  }
  return out;
}

struct ContextCase {
  // Becomes the last part of the test's name, so it must be unique within its suite and hold only
  // letters, digits and underscores.
  const char* name;
  Lines lines;
  // nullopt expects no context at all, which is not the same as a context with empty lists.
  std::optional<Gdt35ExtendedContext> context;
  // The complete list in log order; an empty list asserts that nothing was dropped with a warning.
  std::vector<std::string> warnings;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const ContextCase& c, std::ostream* os) { *os << c.name; }

class ExtendedContextTest : public ::testing::TestWithParam<ContextCase> {};

// Compares the context as a whole, so a value that lands in the wrong entry, an entry too many or
// a member that should be absent fails the case just as a missing one does.
TEST_P(ExtendedContextTest, GroupsEachEntryWithItsFields) {
  const ContextCase& c = GetParam();
  // Must exist before the extraction runs, so that its warnings are captured.
  tavio::testing::LogCapture logs;
  EXPECT_EQ(extract_extended_context(record_of(c.lines)), c.context);
  EXPECT_EQ(warnings(logs), c.warnings);
}

// An expected context with lab results only. The other lists stay empty, so the comparison also
// checks that no medication, vital sign, allergy, diagnosis or comment appeared.
Gdt35ExtendedContext labs(std::vector<LabResult> v) { return {.labResults = std::move(v)}; }

// The two LateCompanion cases hold the same five lines in different order. With 8410, 8410, 8411,
// 8411, 8421 no companion stands before the last 8410, so the group is in columns and mmol/l, the
// first 8421 value, goes to Na. With 8410, 8411, 8410, 8411, 8421 it is in blocks, and mmol/l goes
// to K. In the vital case Puls at index 0 has an empty value and is dropped, while RR reads index
// 1 and gets 120/80 and mmHg; the single date belongs to index 0, so RR has none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtendedContextTest,
    ::testing::Values(
        ContextCase{"NoClinicalFields", {{"3000", "1"}, {"3101", "A"}}, std::nullopt, {}},
        ContextCase{"EmptyRecord", {}, std::nullopt, {}},
        ContextCase{"ResultsPairByPositionNotByNeighbourhood",
                    {{"8410", "Na"}, {"8410", "K"}, {"8411", "140"}, {"8411", "4,1"}},
                    labs({{.testName = "Na", .result = "140"}, {.testName = "K", .result = "4,1"}}),
                    {}},
        ContextCase{
            "LateCompanionInColumnsBelongsToTheFirstTest",
            {{"8410", "Na"}, {"8410", "K"}, {"8411", "140"}, {"8411", "4,1"}, {"8421", "mmol/l"}},
            labs({{.testName = "Na", .result = "140", .unit = "mmol/l"},
                  {.testName = "K", .result = "4,1"}}),
            {}},
        ContextCase{
            "LateCompanionInBlocksBelongsToItsOwnBlock",
            {{"8410", "Na"}, {"8411", "140"}, {"8410", "K"}, {"8411", "4,1"}, {"8421", "mmol/l"}},
            labs({{.testName = "Na", .result = "140"},
                  {.testName = "K", .result = "4,1", .unit = "mmol/l"}}),
            {}},
        ContextCase{"TestWithoutResultIsDroppedWithWarning",
                    {{"8410", "A"}, {"8410", "B"}, {"8411", "1"}},
                    labs({{.testName = "A", .result = "1"}}),
                    {"Lab result missing for test 'B' at index 1"}},
        ContextCase{"EmptyTestKeepsItsPosition",
                    {{"8410", ""}, {"8410", "K"}, {"8411", "x"}, {"8411", "4,1"}},
                    labs({{.testName = "K", .result = "4,1"}}),
                    {}},
        ContextCase{"EmptyResultCountsAsAbsent",
                    {{"8410", "K"}, {"8411", ""}},
                    std::nullopt,
                    {"Lab result missing for test 'K' at index 0"}},
        ContextCase{"AllLabMembers",
                    {{"8410", "K"},
                     {"8411", "4,1"},
                     {"8421", "mmol/l"},
                     {"8422", "3,5-5,1"},
                     {"8432", "07032025"},
                     {"8418", "E"}},
                    labs({{.testName = "K",
                           .result = "4,1",
                           .unit = "mmol/l",
                           .referenceRange = "3,5-5,1",
                           .date = "07032025",
                           .status = "E"}}),
                    {}},
        // In GDT 8411 names the test in words and 8420 holds its value (a 24-hour
        // blood-pressure record as practice systems write it).
        ContextCase{"ValueComesFrom8420WhenPresent",
                    {{"8410", "SYSMXTG"},
                     {"8411", "Systole max Tagphase"},
                     {"8420", "142"},
                     {"8421", "mmHg"},
                     {"8410", "DIAMXTG"},
                     {"8411", "Diastole max Tagphase"},
                     {"8420", "91"},
                     {"8421", "mmHg"}},
                    labs({{.testName = "SYSMXTG", .result = "142", .unit = "mmHg"},
                          {.testName = "DIAMXTG", .result = "91", .unit = "mmHg"}}),
                    {}},
        // A test without 8420 must not hand its neighbour's value on, nor take its own name
        // in words as its value: it has no result.
        ContextCase{"ValueStaysWithItsOwnTest",
                    {{"8410", "SYSMXTG"},
                     {"8411", "Systole max Tagphase"},
                     {"8410", "SYSMNTG"},
                     {"8411", "Systole min Tagphase"},
                     {"8420", "98"},
                     {"8410", "DIAMXTG"},
                     {"8411", "Diastole max Tagphase"},
                     {"8420", "91"}},
                    labs({{.testName = "SYSMNTG", .result = "98"},
                          {.testName = "DIAMXTG", .result = "91"}}),
                    {"Lab result missing for test 'SYSMXTG' at index 0"}},
        ContextCase{"ValueBeforeTheFirstTestBelongsToNone",
                    {{"8420", "7"}, {"8410", "K"}, {"8411", "Kalium"}},
                    std::nullopt,
                    {"Lab result missing for test 'K' at index 0"}},
        ContextCase{"EmptyValueIsNoResult",
                    {{"8410", "K"}, {"8411", "Kalium"}, {"8420", ""}},
                    std::nullopt,
                    {"Lab result missing for test 'K' at index 0"}},
        ContextCase{"MedicationKeepsLeadingSpaces",
                    {{"8470", "  Ramipril"},
                     {"8471", "5 mg"},
                     {"8472", "Tbl"},
                     {"8473", "1-0-0"},
                     {"8474", "01234567"}},
                    Gdt35ExtendedContext{.medications = {{.name = "  Ramipril",
                                                          .dosage = "5 mg",
                                                          .form = "Tbl",
                                                          .instructions = "1-0-0",
                                                          .pzn = "01234567"}}},
                    {}},
        ContextCase{"VitalWithoutValueIsDroppedWithWarning",
                    {{"8480", "Puls"},
                     {"8480", "RR"},
                     {"8481", ""},
                     {"8481", "120/80"},
                     {"8482", "x"},
                     {"8482", "mmHg"},
                     {"8483", "heute"}},
                    Gdt35ExtendedContext{
                        .vitalSigns = {{.vitalType = "RR", .value = "120/80", .unit = "mmHg"}}},
                    {"Vital value missing for type 'Puls' at index 0"}},
        ContextCase{
            "AllergyNeedsASubstance", {{"8490", "Arznei"}, {"8492", "schwer"}}, std::nullopt, {}},
        ContextCase{"SubstanceAlone",
                    {{"8491", "Penicillin"}},
                    Gdt35ExtendedContext{.allergies = {{.substance = "Penicillin"}}},
                    {}},
        ContextCase{
            "AllergyMembersByPosition",
            {{"8490", "Arznei"}, {"8491", "ASS"}, {"8492", "mild"}, {"8491", "Nuss"}},
            Gdt35ExtendedContext{
                .allergies = {{.allergyType = "Arznei", .substance = "ASS", .severity = "mild"},
                              {.substance = "Nuss"}}},
            {}},
        ContextCase{"DiagnosesCountTheLongerOfCodeAndText",
                    {{"6001", "I10"},
                     {"6001", "E11"},
                     {"6001", "J45"},
                     {"6003", "Hypertonie"},
                     {"6004", "G"}},
                    Gdt35ExtendedContext{
                        .diagnoses = {{.icd10Code = "I10", .text = "Hypertonie", .certainty = "G"},
                                      {.icd10Code = "E11"},
                                      {.icd10Code = "J45"}}},
                    {}},
        ContextCase{"CertaintyAloneIsNoDiagnosis", {{"6004", "V"}}, std::nullopt, {}},
        ContextCase{"TextAloneIsADiagnosis",
                    {{"6003", "Asthma"}},
                    Gdt35ExtendedContext{.diagnoses = {{.text = "Asthma"}}},
                    {}},
        ContextCase{"Comments6227Before6228WhateverTheFileOrder",
                    {{"6228", "zweite"}, {"6227", "erste"}, {"6227", ""}, {"6228", " "}},
                    Gdt35ExtendedContext{.comments = {"erste", "zweite", " "}},
                    {}},
        ContextCase{"LoneTestWithoutResult",
                    {{"8410", "K"}},
                    std::nullopt,
                    {"Lab result missing for test 'K' at index 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Files laid out in blocks (each leading line followed by its own fields), as practice systems
// write them, with a field missing in the first, a middle or the last block: the gap stays in
// its own block instead of shifting every later block's field by one.
// One test of a 24-hour blood-pressure result; an empty text leaves its line out.
Lines bp_test(std::string id, std::string label, std::string value, std::string unit,
              std::string date) {
  // The 8410 and 8411 lines are written even for a test without a value, so the block exists and
  // its label must not be taken for a result.
  Lines lines{{"8410", std::move(id)}, {"8411", std::move(label)}};
  // An empty text must leave the line out, not add an empty one: an empty line would still take a
  // position in the id's value list and so hide a shift in later blocks.
  if (!value.empty()) lines.emplace_back("8420", std::move(value));
  if (!unit.empty()) lines.emplace_back("8421", std::move(unit));
  if (!date.empty()) lines.emplace_back("8432", std::move(date));
  return lines;
}

// Puts the blocks one after another behind two header lines. Neither 8000 nor 3000 leads or
// accompanies a group, so they affect neither the layout nor the positions, which are counted per
// id.
Lines joined(std::initializer_list<Lines> parts) {
  Lines out{{"8000", "6310"}, {"3000", "12345"}};
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The expected counterpart of bp_test. It takes no label, because with 8420 in the record the 8411
// text does not reach the result; reference range and status stay absent, as bp_test writes
// neither.
LabResult bp(std::string id, std::string value, std::optional<std::string> unit,
             std::optional<std::string> date) {
  return {.testName = std::move(id),
          .result = std::move(value),
          .unit = std::move(unit),
          .date = std::move(date)};
}

// In LabUnitMissingInTheFirstBlock three tests share two 8421 lines, mmHg and 1/min. Block 0 has
// none, block 1 stored position 0 and block 2 position 1, so DIAMXTG gets mmHg and PULSMXTG 1/min;
// pairing by index would give mmHg to SYSMXTG and nothing to PULSMXTG. In the case with a value
// missing in the middle, the 8420 values are 142 and 91, and the third test reads position 1, so
// 91 stays with DIAMXTG. The columns case puts three groups in one record, each with its layout
// decided from its own lines.
INSTANTIATE_TEST_SUITE_P(
    BlockLayout, ExtendedContextTest,
    ::testing::Values(
        ContextCase{"LabUnitMissingInTheFirstBlock",
                    joined({bp_test("SYSMXTG", "Systole max Tagphase", "142", "", "01032025"),
                            bp_test("DIAMXTG", "Diastole max Tagphase", "91", "mmHg", "01032025"),
                            bp_test("PULSMXTG", "Puls max Tagphase", "88", "1/min", "01032025")}),
                    labs({bp("SYSMXTG", "142", std::nullopt, "01032025"),
                          bp("DIAMXTG", "91", "mmHg", "01032025"),
                          bp("PULSMXTG", "88", "1/min", "01032025")}),
                    {}},
        ContextCase{"LabDateMissingInAMiddleBlock",
                    joined({bp_test("SYSMXTG", "Systole max Tagphase", "142", "mmHg", "01032025"),
                            bp_test("DIAMXTG", "Diastole max Tagphase", "91", "mmHg", ""),
                            bp_test("PULSMXTG", "Puls max Tagphase", "88", "1/min", "02032025")}),
                    labs({bp("SYSMXTG", "142", "mmHg", "01032025"),
                          bp("DIAMXTG", "91", "mmHg", std::nullopt),
                          bp("PULSMXTG", "88", "1/min", "02032025")}),
                    {}},
        ContextCase{"LabUnitMissingInTheLastBlock",
                    joined({bp_test("K", "Kalium", "4,1", "mmol/l", ""),
                            bp_test("SYSMXTG", "Systole max Tagphase", "142", "", "")}),
                    labs({bp("K", "4,1", "mmol/l", std::nullopt),
                          bp("SYSMXTG", "142", std::nullopt, std::nullopt)}),
                    {}},
        ContextCase{"LabValueMissingInAMiddleBlockDropsOnlyThatTest",
                    joined({bp_test("SYSMXTG", "Systole max Tagphase", "142", "mmHg", ""),
                            bp_test("SYSMNTG", "Systole min Tagphase", "", "mmHg", ""),
                            bp_test("DIAMXTG", "Diastole max Tagphase", "91", "mmHg", "")}),
                    labs({bp("SYSMXTG", "142", "mmHg", std::nullopt),
                          bp("DIAMXTG", "91", "mmHg", std::nullopt)}),
                    {"Lab result missing for test 'SYSMNTG' at index 1"}},
        ContextCase{
            "LabStatusAndRangeOnlyInTheLastBlock",
            {{"8410", "Na"},
             {"8411", "140"},
             {"8410", "K"},
             {"8411", "6,2"},
             {"8422", "3,5-5,1"},
             {"8418", "H"}},
            labs({{.testName = "Na", .result = "140"},
                  {.testName = "K", .result = "6,2", .referenceRange = "3,5-5,1", .status = "H"}}),
            {}},
        ContextCase{
            "MedicationFieldsMissingInFirstMiddleAndLastBlock",
            {{"8470", "Ramipril"},
             {"8472", "Tbl"},
             {"8473", "1-0-0"},
             {"8470", "Metformin"},
             {"8471", "500 mg"},
             {"8473", "1-0-1"},
             {"8474", "07654321"},
             {"8470", "Salbutamol"},
             {"8471", "100 µg"},
             {"8472", "Spray"}},
            Gdt35ExtendedContext{
                .medications = {{.name = "Ramipril", .form = "Tbl", .instructions = "1-0-0"},
                                {.name = "Metformin",
                                 .dosage = "500 mg",
                                 .instructions = "1-0-1",
                                 .pzn = "07654321"},
                                {.name = "Salbutamol", .dosage = "100 µg", .form = "Spray"}}},
            {}},
        ContextCase{"VitalFieldsMissingInFirstMiddleAndLastBlock",
                    {{"8480", "Gewicht"},
                     {"8481", "82"},
                     {"8483", "01032025"},
                     {"8480", "Puls"},
                     {"8482", "1/min"},
                     {"8480", "RR"},
                     {"8481", "120/80"},
                     {"8482", "mmHg"}},
                    Gdt35ExtendedContext{
                        .vitalSigns = {{.vitalType = "Gewicht", .value = "82", .date = "01032025"},
                                       {.vitalType = "RR", .value = "120/80", .unit = "mmHg"}}},
                    {"Vital value missing for type 'Puls' at index 1"}},
        // All leading lines first, then each companion's values: the i-th value is the i-th
        // entry's, and a shorter companion column leaves the later entries without it.
        ContextCase{"ColumnsPairByPosition",
                    {{"8410", "SYSMXTG"},
                     {"8410", "DIAMXTG"},
                     {"8420", "142"},
                     {"8420", "91"},
                     {"8421", "mmHg"},
                     {"8480", "Puls"},
                     {"8480", "RR"},
                     {"8481", "72"},
                     {"8481", "120/80"},
                     {"8483", "01032025"},
                     {"8470", "Ramipril"},
                     {"8470", "Metformin"},
                     {"8471", "5 mg"},
                     {"8471", "500 mg"}},
                    Gdt35ExtendedContext{
                        .labResults = {{.testName = "SYSMXTG", .result = "142", .unit = "mmHg"},
                                       {.testName = "DIAMXTG", .result = "91"}},
                        .medications = {{.name = "Ramipril", .dosage = "5 mg"},
                                        {.name = "Metformin", .dosage = "500 mg"}},
                        .vitalSigns = {{.vitalType = "Puls", .value = "72", .date = "01032025"},
                                       {.vitalType = "RR", .value = "120/80"}}},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows one reading from the record to the session text. The record has an 8420 line, so 142 is
// the result and the label in 8411 must not show. One 8410 line with its companions behind it
// counts as columns, and each companion is read at position 0.
TEST(ExtendedContextSession, BloodPressureReadingShowsTheMeasuredValue) {
  auto context = extract_extended_context(record_of(
      {{"8410", "SYSMXTG"}, {"8411", "Systole max Tagphase"}, {"8420", "142"}, {"8421", "mmHg"}}));
  // Stops the test here if extraction found nothing, as the next line dereferences the optional.
  ASSERT_TRUE(context);
  EXPECT_EQ(format_context_for_session(*context), "Laborwerte:\n- SYSMXTG: 142 mmHg\n");
}

TEST(ExtendedContextLogs, SummarisesAtInfoOrSaysNothingFound) {
  tavio::testing::LogCapture logs;
  extract_extended_context(record_of({{"8410", "K"}}));
  // Uses contains, since K without 8411 or 8420 also logs a missing-result warning before this
  // message.
  EXPECT_TRUE(logs.contains("No GDT 3.5 extended context found"));
  // Without this the messages of the first call would still be in the list compared below.
  logs.clear();
  extract_extended_context(record_of({{"8410", "K"}, {"8411", "4"}, {"6227", "x"}}));
  // Compares the full list for the target, so a stray warning fails too. With no 8420 line the 4
  // in 8411 is K's result, giving labs=1, and the 6227 line gives comments=1.
  EXPECT_EQ(logs.messages_for("gdt::parser"),
            std::vector<std::string>{"GDT 3.5 extended context extracted: labs=1, meds=0, "
                                     "vitals=0, allergies=0, diagnoses=0, comments=1"});
}

// The three 8421 values sit at positions 0 to 2, and an empty line keeps its position. Position 1
// is therefore absent because it is empty, position 3 because it lies past the end, and 8422
// because the record has no such line; the two spaces at position 2 are a value and come back
// unchanged.
TEST(FieldValueAt, AbsentBeyondTheValuesOrWhenEmpty) {
  const GdtRecord r = record_of({{"8421", "mg"}, {"8421", ""}, {"8421", "  "}});
  EXPECT_EQ(field_value_at(r, "8421", 0), "mg");
  EXPECT_EQ(field_value_at(r, "8421", 1), std::nullopt);
  EXPECT_EQ(field_value_at(r, "8421", 2), "  ");
  EXPECT_EQ(field_value_at(r, "8421", 3), std::nullopt);
  EXPECT_EQ(field_value_at(r, "8422", 0), std::nullopt);
}

}  // namespace
}  // namespace tavio::gdt
