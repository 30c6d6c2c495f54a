/*
 * Checks the JSON form of the clinical context in both directions. The writing tests compare the
 * dumped text, which fixes key order and omissions as well as values. The reading tests cover
 * leniency (null, unknown keys) and, through a parameterised suite, the exact wording of refusals.
 */
#include "plugins/integrations/gdt/models/clinical_context_json.h"

#include <gtest/gtest.h>

namespace tavio::gdt {
namespace {

using nlohmann::json;

// Missing lists are no fault, and empty ones are not written, so {} comes back as {}.
TEST(ClinicalContextJson, EmptyContextRoundTripsAsEmptyObject) {
  auto context = extended_context_from_json(json::object());
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_TRUE(context->empty());
  EXPECT_EQ(to_json(*context).dump(), "{}");
}

TEST(ClinicalContextJson, WritesOnlyNonEmptyListsInMemberOrder) {
  Gdt35ExtendedContext context;
  // The literal is split because a hex escape takes all hex digits that follow: joined, the "c" of
  // "chtern" would become part of \xBC.
  context.comments = {
      "Patient n\xC3\xBC"
      "chtern"};
  EXPECT_EQ(to_json(context).dump(), R"({"comments":["Patient nüchtern"]})");

  // Added after the comments but expected in front of them: the position comes from the member
  // order, not from the order of filling.
  context.labResults.push_back({.testName = "HbA1c", .result = "6,1"});
  context.allergies.push_back({.substance = "Penicillin"});
  EXPECT_EQ(to_json(context).dump(),
            R"({"labResults":[{"testName":"HbA1c","result":"6,1"}],)"
            R"("allergies":[{"substance":"Penicillin"}],"comments":["Patient nüchtern"]})");
}

TEST(ClinicalContextJson, RecordsWriteMembersInDeclarationOrderAndSkipAbsentOnes) {
  EXPECT_EQ(
      to_json(Allergy{.allergyType = "Arznei", .substance = "ASS", .severity = "schwer"}).dump(),
      R"({"allergyType":"Arznei","substance":"ASS","severity":"schwer"})");
  // Nothing is required in a diagnosis, so no key remains.
  EXPECT_EQ(to_json(Diagnosis{}).dump(), "{}");
  EXPECT_EQ(to_json(LabResult{.testName = "K",
                              .result = "4",
                              .unit = "mmol/l",
                              .referenceRange = "3,5-5",
                              .date = "01012024",
                              .status = "F"})
                .dump(),
            R"({"testName":"K","result":"4","unit":"mmol/l","referenceRange":"3,5-5",)"
            R"("date":"01012024","status":"F"})");
  // The required name is written even when empty, while the unset members between name and pzn
  // vanish.
  EXPECT_EQ(to_json(Medication{.name = "", .pzn = "01234567"}).dump(),
            R"({"name":"","pzn":"01234567"})");
  EXPECT_EQ(to_json(VitalSign{.vitalType = "RR", .value = "120/80", .date = "heute"}).dump(),
            R"({"vitalType":"RR","value":"120/80","date":"heute"})");
}

TEST(ClinicalContextJson, ReadsNullAsAbsentAndKeepsTextsExactly) {
  auto lab = lab_result_from_json(
      json::parse(R"({"testName":"  Gluc\u00f6se","result":"5,5","unit":null,"ignored":42})"));
  ASSERT_TRUE(lab.has_value()) << lab.error();
  // The leading blanks have to survive: texts are not trimmed.
  EXPECT_EQ(lab->testName, "  Gluc\xC3\xB6se");
  EXPECT_EQ(lab->result, "5,5");
  EXPECT_EQ(lab->unit, std::nullopt);
  // The null that was read is not written back; the key is simply gone.
  EXPECT_EQ(to_json(*lab).dump(), R"({"testName":"  Glucöse","result":"5,5"})");

  auto diagnosis = diagnosis_from_json(json::object());
  ASSERT_TRUE(diagnosis.has_value());
  EXPECT_EQ(*diagnosis, Diagnosis{});
}

// One refused document with the complete message expected for it.
struct ContextRefusalCase {
  const char* name;
  const char* json_text;
  const char* error;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const ContextRefusalCase& c, std::ostream* os) { *os << c.name; }

class ContextRefusalTest : public ::testing::TestWithParam<ContextRefusalCase> {};

TEST_P(ContextRefusalTest, NamesTheFault) {
  // The texts are all well-formed JSON, so the refusal comes from the conversion and not from the
  // parser.
  auto context = extended_context_from_json(json::parse(GetParam().json_text));
  ASSERT_FALSE(context.has_value());
  // Compared in full, so a change of wording in the shared reading helpers shows up here as well.
  EXPECT_EQ(context.error(), GetParam().error);
}

// The cases go from the outside inwards: the document itself, a list, a field in an item, then the
// order of faults. The two FirstFault cases belong together: {"dosage":5} reports the missing name
// because name comes first in its table, {"allergyType":1} reports the wrong type because
// substance comes later. The closing lambda makes each case's name part of the test name, so names
// have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextRefusalTest,
    ::testing::Values(
        ContextRefusalCase{"NotAnObject", "[]",
                    "invalid type: array, expected an object (Gdt35ExtendedContext)"},
        ContextRefusalCase{"NullList", R"({"labResults":null})",
                    "invalid type for `labResults`: null, expected an array"},
        ContextRefusalCase{"MissingResult", R"({"labResults":[{"testName":"K"}]})",
                    "labResults[0]: missing field `result`"},
        ContextRefusalCase{"NumberForText", R"({"medications":[{"name":"A"},{"name":"B","dosage":5}]})",
                    "medications[1]: invalid type for `dosage`: number, expected a string"},
        ContextRefusalCase{"RequiredNull", R"({"vitalSigns":[{"vitalType":"RR","value":null}]})",
                    "vitalSigns[0]: invalid type for `value`: null, expected a string"},
        ContextRefusalCase{"AllergyWithoutSubstance", R"({"allergies":[{"severity":"x"}]})",
                    "allergies[0]: missing field `substance`"},
        ContextRefusalCase{"CommentNotText", R"({"comments":["a",1]})",
                    "comments[1]: invalid type for `comments`: number, expected a string"},
        ContextRefusalCase{"RecordNotObject", R"({"diagnoses":["I10"]})",
                    "diagnoses[0]: invalid type: string, expected an object (Diagnosis)"},
        // Of several faults the first in member order is named.
        ContextRefusalCase{"FirstFaultRequiredBeforeOptional", R"({"medications":[{"dosage":5}]})",
                    "medications[0]: missing field `name`"},
        ContextRefusalCase{"FirstFaultOptionalBeforeRequired", R"({"allergies":[{"allergyType":1}]})",
                    "allergies[0]: invalid type for `allergyType`: number, expected a string"},
        // Keys are matched exactly.
        ContextRefusalCase{"KeyCaseMatters", R"({"allergies":[{"Substance":"x"}]})",
                    "allergies[0]: missing field `substance`"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavio::gdt
