/*
 * Checks that a patient survives writing and reading in both input forms, that absent optional
 * values leave no key behind, and that each kind of bad input gives its exact error text.
 * full_patient() fills every field and serves the key order and round trip tests. The refusals are
 * a table of named cases run through one parameterized test, so a new refusal needs only a new
 * row.
 */
#include "plugins/integrations/gdt/models/patient_data_json.h"

#include <gtest/gtest.h>

namespace tavio::gdt {
namespace {

using nlohmann::json;

// All ten fields are set, which the array round trip depends on. The name contains a two-byte
// UTF-8 character written as hex escapes; the second escape ends where it should because the
// following "l" is not a hex digit.
PatientData full_patient() {
  Gdt35ExtendedContext context;
  context.comments = {"c"};
  return PatientData{
      .patientId = "4711",
      .lastName = "M\xC3\xBCller",
      .firstName = "Anna",
      .dateOfBirth = "1985-03-07",
      .genderRaw = "W",
      .gender = "female",
      .sourceGdtId = "PRAXIS01",
      .sourceFile = "/in/patient.gdt",
      .extendedContext = context,
      .contextForSession = "Anmerkungen:\n- c\n",
  };
}

// Walks the keys in insertion order, which ordered_json preserves, so the result can be compared
// with the declaration order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& item : j.items()) out.push_back(item.key());
  return out;
}

TEST(PatientDataJson, WritesRequiredFieldsOnly) {
  // The empty lastName and sourceGdtId must still appear in the output, while the unset optional
  // fields must not.
  PatientData p{.patientId = "1", .lastName = "", .firstName = "Eva", .sourceGdtId = ""};
  EXPECT_EQ(to_json(p).dump(),
            R"({"patientId":"1","lastName":"","firstName":"Eva","sourceGdtId":""})");
}

TEST(PatientDataJson, WritesAllTenKeysInDeclarationOrder) {
  const auto j = to_json(full_patient());
  EXPECT_EQ(keys_of(j),
            (std::vector<std::string>{"patientId", "lastName", "firstName", "dateOfBirth",
                                      "genderRaw", "gender", "sourceGdtId", "sourceFile",
                                      "extendedContext", "contextForSession"}));
  EXPECT_EQ(j["extendedContext"].dump(), R"({"comments":["c"]})");
}

TEST(PatientDataJson, RoundTripsThroughObjectAndArrayForms) {
  const PatientData p = full_patient();
  // Going through text turns the ordered JSON of the writer into the plain type that the reader
  // takes, and covers escaping and parsing too.
  auto from_object = patient_data_from_json(json::parse(to_json(p).dump()));
  ASSERT_TRUE(from_object.has_value()) << from_object.error();
  EXPECT_EQ(*from_object, p);

  json array = json::array();
  const auto written = to_json(p);
  // Collects the written values without their keys, in written order. This matches the positional
  // form only because no field is absent; with one left out there would be nine values and the
  // length check would refuse them.
  for (const auto& item : written.items()) array.push_back(json::parse(item.value().dump()));
  auto from_array = patient_data_from_json(array);
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(*from_array, p);
}

TEST(PatientDataJson, NullAndMissingOptionalsAreAbsent) {
  // Covers three ways of being absent: a null value, a key that isn't there, and a key that
  // differs only in case. The stray "PatientId" must not replace "1".
  auto p = patient_data_from_json(json::parse(
      R"({"patientId":"1","lastName":"A","firstName":"B","sourceGdtId":"","dateOfBirth":null,)"
      R"("extendedContext":null,"unknown":12,"PatientId":"x"})"));
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->dateOfBirth, std::nullopt);
  EXPECT_EQ(p->extendedContext, std::nullopt);
  EXPECT_EQ(p->patientId, "1");
  // Values that came in as null are left out when written again, not returned as null.
  EXPECT_EQ(to_json(*p).dump(),
            R"({"patientId":"1","lastName":"A","firstName":"B","sourceGdtId":""})");

  // The empty text at index 6 is a valid sourceGdtId; a null there would be refused, as that field
  // is required.
  auto positional =
      patient_data_from_json(json::parse(R"(["1","A","B",null,null,null,"",null,null,null])"));
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->firstName, "B");
  EXPECT_EQ(positional->gender, std::nullopt);
}

// One refused input with its expected error. The name becomes part of the test's name, so it must
// be unique and use only characters that GoogleTest accepts there, such as letters and digits.
struct PatientRefusalCase {
  const char* name;
  const char* json_text;
  const char* error;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const PatientRefusalCase& c, std::ostream* os) { *os << c.name; }

class PatientRefusalTest : public ::testing::TestWithParam<PatientRefusalCase> {};

TEST_P(PatientRefusalTest, NamesTheFault) {
  auto p = patient_data_from_json(json::parse(GetParam().json_text));
  // Stops the case if the input was accepted, since error() may only be called on a failed result.
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(), GetParam().error);
}

// The rows cover missing keys, wrong types and wrong outer forms. With only firstName given, three
// required keys are missing and patientId, at index 0, is named. In the array case the null at
// index 1 is a present value, so lastName gets a type error rather than a missing field. The
// nine-value array is refused for its length before any value is looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatientRefusalTest,
    ::testing::Values(
        PatientRefusalCase{"OddCaseKeyIsNotTheKey",
                    R"({"PatientId":"1","lastName":"A","firstName":"B","sourceGdtId":""})",
                    "missing field `patientId`"},
        PatientRefusalCase{"FirstMissingInDeclarationOrder", R"({"firstName":"B"})",
                    "missing field `patientId`"},
        PatientRefusalCase{"SourceGdtIdIsRequired", R"({"patientId":"1","lastName":"A","firstName":"B"})",
                    "missing field `sourceGdtId`"},
        PatientRefusalCase{"NumberIsNotText",
                    R"({"patientId":123,"lastName":"A","firstName":"B","sourceGdtId":""})",
                    "invalid type for `patientId`: number, expected a string"},
        PatientRefusalCase{
            "OptionalOfWrongType",
            R"({"patientId":"1","lastName":"A","firstName":"B","sourceGdtId":"","gender":true})",
            "invalid type for `gender`: boolean, expected a string"},
        PatientRefusalCase{"BadContextFailsTheWhole",
                    R"({"patientId":"1","lastName":"A","firstName":"B","sourceGdtId":"",)"
                    R"("extendedContext":{"comments":null}})",
                    "extendedContext: invalid type for `comments`: null, expected an array"},
        PatientRefusalCase{"NineValues", R"(["1","A","B",null,null,null,"",null,null])",
                    "invalid length 9, expected an array of 10 elements (PatientData)"},
        PatientRefusalCase{"RequiredNullInArray", R"(["1",null,"B",null,null,null,"",null,null,null])",
                    "invalid type for `lastName`: null, expected a string"},
        PatientRefusalCase{"NotARecord", R"("patient")",
                    "invalid type: string, expected an object (PatientData)"},
        PatientRefusalCase{"Null", "null", "invalid type: null, expected an object (PatientData)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavio::gdt
