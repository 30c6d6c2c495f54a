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
  for (const auto& [id, content] : lines) record.add_field(id, content);
  return record;
}

std::vector<std::string> warnings(const tavio::testing::LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs.records()) {
    if (r.target == "gdt::parser" && r.level == log::Level::warn) out.push_back(r.message);
  }
  return out;
}

struct ContextCase {
  const char* name;
  Lines lines;
  std::optional<Gdt35ExtendedContext> context;
  std::vector<std::string> warnings;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const ContextCase& c, std::ostream* os) { *os << c.name; }

class ExtendedContextTest : public ::testing::TestWithParam<ContextCase> {};

TEST_P(ExtendedContextTest, GroupsByPosition) {
  const ContextCase& c = GetParam();
  tavio::testing::LogCapture logs;
  EXPECT_EQ(extract_extended_context(record_of(c.lines)), c.context);
  EXPECT_EQ(warnings(logs), c.warnings);
}

Gdt35ExtendedContext labs(std::vector<LabResult> v) { return {.labResults = std::move(v)}; }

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
            "LateCompanionBelongsToTheFirstTest",
            {{"8410", "Na"}, {"8411", "140"}, {"8410", "K"}, {"8411", "4,1"}, {"8421", "mmol/l"}},
            labs({{.testName = "Na", .result = "140", .unit = "mmol/l"},
                  {.testName = "K", .result = "4,1"}}),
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
        // A test without 8420 must not hand its neighbour's value on: each 8420 belongs to
        // the test whose group (8410 up to the next 8410) holds it.
        ContextCase{"ValueStaysWithItsOwnTest",
                    {{"8410", "SYSMXTG"},
                     {"8411", "Systole max Tagphase"},
                     {"8410", "SYSMNTG"},
                     {"8411", "Systole min Tagphase"},
                     {"8420", "98"},
                     {"8410", "DIAMXTG"},
                     {"8411", "Diastole max Tagphase"},
                     {"8420", "91"}},
                    labs({{.testName = "SYSMXTG", .result = "Systole max Tagphase"},
                          {.testName = "SYSMNTG", .result = "98"},
                          {.testName = "DIAMXTG", .result = "91"}}),
                    {}},
        ContextCase{"ValueBeforeTheFirstTestBelongsToNone",
                    {{"8420", "7"}, {"8410", "K"}, {"8411", "4,1"}},
                    labs({{.testName = "K", .result = "4,1"}}),
                    {}},
        ContextCase{"EmptyValueFallsBackTo8411",
                    {{"8410", "K"}, {"8411", "4,1"}, {"8420", ""}},
                    labs({{.testName = "K", .result = "4,1"}}),
                    {}},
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

TEST(ExtendedContextSession, BloodPressureReadingShowsTheMeasuredValue) {
  auto context = extract_extended_context(record_of(
      {{"8410", "SYSMXTG"}, {"8411", "Systole max Tagphase"}, {"8420", "142"}, {"8421", "mmHg"}}));
  ASSERT_TRUE(context);
  EXPECT_EQ(format_context_for_session(*context), "Laborwerte:\n- SYSMXTG: 142 mmHg\n");
}

TEST(ExtendedContextLogs, SummarisesAtInfoOrSaysNothingFound) {
  tavio::testing::LogCapture logs;
  extract_extended_context(record_of({{"8410", "K"}}));
  EXPECT_TRUE(logs.contains("No GDT 3.5 extended context found"));
  logs.clear();
  extract_extended_context(record_of({{"8410", "K"}, {"8411", "4"}, {"6227", "x"}}));
  EXPECT_EQ(logs.messages_for("gdt::parser"),
            std::vector<std::string>{"GDT 3.5 extended context extracted: labs=1, meds=0, "
                                     "vitals=0, allergies=0, diagnoses=0, comments=1"});
}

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
