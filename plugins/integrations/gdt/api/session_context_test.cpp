/*
 * Compares the rendered session text byte for byte with an expected string, one parameterised case
 * for each shape of the context: empty, single sections with optional fields present or absent,
 * and all six sections together. The test body only compares; what is expected lives entirely in
 * the case table.
 */
#include "plugins/integrations/gdt/api/session_context.h"

#include <gtest/gtest.h>

namespace tavio::gdt {
namespace {

// Fields not named in a case's designated initializers keep their defaults, so a case shows just
// what it is about. PrintTo must stay in this namespace, where googletest finds it by
// argument-dependent lookup.
struct TextCase {
  const char* name;
  Gdt35ExtendedContext context;
  std::string text;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// Holds no state; it only ties the parameter type to TEST_P.
class SessionContextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(SessionContextTest, RendersSectionsInFixedOrder) {
  EXPECT_EQ(format_context_for_session(GetParam().context), GetParam().text);
}

// The expected strings also fix details that are easy to lose in a change: a diagnosis without
// fields still gives "- ", a certainty that is present but empty gives "()", and a line break
// inside a comment is kept. The last case lists labResults before diagnoses, as designators must
// follow declaration order, yet expects diagnoses first, so the order has to come from the
// renderer. The closing lambda makes the case name part of the test name, so names must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionContextTest,
    ::testing::Values(
        TextCase{"Empty", {}, ""},
        TextCase{"OnlyComments", {.comments = {"a", "b"}}, "Anmerkungen:\n- a\n- b\n"},
        TextCase{"DiagnosesBeforeCommentsWithOneEmptyLine",
                 {.diagnoses = {{.text = "Asthma"}}, .comments = {"x"}},
                 "Diagnosen:\n- Asthma\n\nAnmerkungen:\n- x\n"},
        TextCase{"DiagnosisForms",
                 {.diagnoses = {{.icd10Code = "I10", .text = "Hypertonie", .certainty = "G"},
                                {.icd10Code = "E11", .certainty = "V"},
                                {},
                                {.text = "x", .certainty = ""}}},
                 "Diagnosen:\n- I10 Hypertonie (G)\n- E11  (V)\n- \n- x ()\n"},
        TextCase{"LabResultForms",
                 {.labResults = {{.testName = "Na", .result = "140"},
                                 {.testName = "K",
                                  .result = "4,1",
                                  .unit = "mmol/l",
                                  .referenceRange = "3,5-5,1",
                                  .date = "d",
                                  .status = "s"}}},
                 "Laborwerte:\n- Na: 140\n- K: 4,1 mmol/l (Ref: 3,5-5,1)\n"},
        TextCase{"MedicationHidesInstructionsAndPzn",
                 {.medications = {{.name = "Ramipril",
                                   .dosage = "5 mg",
                                   .form = "Tbl",
                                   .instructions = "1-0-0",
                                   .pzn = "123"},
                                  {.name = "ASS", .form = "Tbl"}}},
                 "Aktuelle Medikation:\n- Ramipril, 5 mg (Tbl)\n- ASS (Tbl)\n"},
        TextCase{
            "VitalSignHidesDate",
            {.vitalSigns = {{.vitalType = "RR", .value = "120/80", .unit = "mmHg", .date = "d"}}},
            "Vitalzeichen:\n- RR: 120/80 mmHg\n"},
        TextCase{"AllergyHidesType",
                 {.allergies = {{.allergyType = "Arznei", .substance = "ASS", .severity = "schwer"},
                                {.substance = "Nuss"}}},
                 "Allergien/Unvertr\xC3\xA4glichkeiten:\n- ASS (schwer)\n- Nuss\n"},
        TextCase{"AllSectionsInOrder",
                 {.labResults = {{.testName = "K", .result = "4"}},
                  .medications = {{.name = "M"}},
                  .vitalSigns = {{.vitalType = "P", .value = "60"}},
                  .allergies = {{.substance = "S"}},
                  .diagnoses = {{.text = "D"}},
                  .comments = {"line1\nline2"}},
                 "Diagnosen:\n- D\n\nLaborwerte:\n- K: 4\n\nAktuelle Medikation:\n- M\n\n"
                 "Vitalzeichen:\n- P: 60\n\nAllergien/Unvertr\xC3\xA4glichkeiten:\n- S\n\n"
                 "Anmerkungen:\n- line1\nline2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavio::gdt
