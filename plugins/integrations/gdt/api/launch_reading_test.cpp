/*
 * Runs the launch reading against the real file system, from a path on disk to the finished
 * patient. The parameterised test copies a stored fixture into a temporary folder, reads the copy
 * on a runtime, and compares the patient and the warnings logged meanwhile with the values in its
 * case. The two plain tests cover failures: a path with no file, and a record that parses but
 * lacks a required patient field. The fixtures differ in character set, line ends and kind of
 * record.
 */
#include "plugins/integrations/gdt/api/launch_reading.h"

#include <gtest/gtest.h>

#include "plugins/integrations/gdt/models/patient_data_json.h"
#include "plugins/integrations/gdt/test_support/temp_folder.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"

namespace tavio::gdt {
namespace {

const std::filesystem::path kTestData = TAVIO_GDT_TESTDATA;

// One stored file with the whole result expected from it; a patient member left out of a case is
// expected to hold its default.
struct FixtureCase {
  const char* file;
  PatientData patient;  // sourceFile is filled in by the test
  // Every warning expected during the read, in log order; an empty list means there must be none.
  std::vector<std::string> warnings;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

// The log capture is declared before the runtime and the folder, so it is constructed first and
// destroyed last, and is in place for whatever they log.
class RealWorldRecordTest : public ::testing::TestWithParam<FixtureCase> {
 protected:
  tavio::testing::LogCapture logs_;
  runtime::Runtime rt_{runtime::Runtime::Options{.virtual_time = true}};
  testing::TempFolder folder_;
};

TEST_P(RealWorldRecordTest, GivesTheExpectedPatientAndContext) {
  const FixtureCase& c = GetParam();
  // Read from a copy: reading takes a lock file beside the record.
  const auto file = folder_.write(c.file, testing::read_all(kTestData / c.file));
  // Guards the test itself: a copy without content stops here instead of showing up later as a
  // confusing extraction failure.
  ASSERT_FALSE(testing::read_all(file).empty());

  auto patient = rt_.block_on(read_patient_from_gdt_file(*real_file_system(), file.string()));
  // Has to come before the dereference below; the error's text is only evaluated when the
  // assertion fails, and then an error exists.
  ASSERT_TRUE(patient.has_value()) << patient.error().display();
  PatientData expected = c.patient;
  expected.sourceFile = file.string();
  // Comparing as indented JSON makes a mismatch deep in the nested context show up as a readable
  // line difference.
  EXPECT_EQ(to_json(*patient).dump(2), to_json(expected).dump(2));

  std::vector<std::string> warnings;
  for (const auto& r : logs_.records()) {
    // There is no filter on the target, so a warning from splitting, parsing or extraction counts
    // alike.
    if (r.level == log::Level::warn) warnings.push_back(r.message);
  }
  EXPECT_EQ(warnings, c.warnings);
  // For patient_6302_latin1_lf.gdt the lock would be .patient_6302_latin1_lf.gdt.lock in the same
  // folder; it must be gone once the read has finished.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / ("." + std::string(c.file) + ".lock")));
}

// Expected text is written as UTF-8 bytes whatever the fixture's own encoding, so ü is \xC3\xBC
// throughout. A literal is broken after an escape when the next letter is a hex digit: in
// "R\xC3\xBC" "ckfrage" the c would otherwise be read as part of the escape. Keep these breaks
// when editing.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealWorldRecordTest,
    ::testing::Values(
        // A GDT 2.10 record without a character-set field is CP437: ü (0x81), ö (0x94) and
        // ß (0xE1) arrive as themselves.
        FixtureCase{"patient_6301_cp437_crlf.gdt",
                    PatientData{
                        .patientId = "4711",
                        .lastName = "M\xC3\xBCller",
                        .firstName = "J\xC3\xBCrgen",
                        .dateOfBirth = "1985-03-07",
                        .genderRaw = "1",
                        .gender = "male",
                        .sourceGdtId = "PRAXIS01",
                        .extendedContext = Gdt35ExtendedContext{.comments = {"R\xC3\xBC"
                                                                             "ckfrage wegen Gr\xC3\xB6\xC3\x9F"
                                                                             "e"}},
                        .contextForSession = "Anmerkungen:\n- R\xC3\xBC"
                                             "ckfrage wegen Gr\xC3\xB6\xC3\x9F"
                                             "e\n",
                    },
                    {}},
        // LF line ends (declared lengths still count CR LF), an 8100 that matches nothing, and
        // ISO 8859-1 as its 9206 declares.
        FixtureCase{
            "patient_6302_latin1_lf.gdt",
            PatientData{
                .patientId = "0815",
                .lastName = "Sch\xC3\xA4"
                            "fer",
                .firstName = "Zo\xC3\xAB",
                .dateOfBirth = "1962-02-29",
                .genderRaw = "W",
                .gender = "female",
                .sourceGdtId = "KARDIO",
                .extendedContext = Gdt35ExtendedContext{.medications = {{.name = "Metoprolol",
                                                                         .dosage = "47,5 mg",
                                                                         .form = "Retardtablette"}},
                                                        .vitalSigns = {{.vitalType = "Blutdruck",
                                                                        .value = "135/85",
                                                                        .unit = "mmHg"}},
                                                        .allergies = {{.allergyType = "Medikament",
                                                                       .substance = "Penicillin",
                                                                       .severity = "schwer"}}},
                .contextForSession =
                    "Aktuelle Medikation:\n- Metoprolol, 47,5 mg (Retardtablette)\n\n"
                    "Vitalzeichen:\n- Blutdruck: 135/85 mmHg\n\n"
                    "Allergien/Unvertr\xC3\xA4glichkeiten:\n- Penicillin (schwer)\n",
            },
            {}},
        // A result record in UTF-8 with a mark, lengths counted in bytes by its sender; the
        // launch reading takes note and result records like any other.
        FixtureCase{
            "result_6310_utf8_bom.gdt",
            PatientData{
                .patientId = "12345",
                .lastName = "Gro\xC3\x9F",
                .firstName = "Anna",
                .dateOfBirth = "1970-01-01",
                .genderRaw = "2",
                .gender = "female",
                .sourceGdtId = "LABOR01",
                .extendedContext =
                    Gdt35ExtendedContext{
                        .labResults = {{.testName = "H\xC3\xA4moglobin",
                                        .result = "13,9",
                                        .unit = "g/dl",
                                        .referenceRange = "12-16",
                                        .date = "07032025",
                                        .status = "E"},
                                       {.testName = "Leukozyten", .result = "7,2", .unit = "/nl"}},
                        .diagnoses = {{.icd10Code = "D50.9",
                                       .text = "Eisenmangelan\xC3\xA4mie",
                                       .certainty = "G"}},
                        .comments = {"Befund telefonisch mitgeteilt"}},
                .contextForSession = "Diagnosen:\n- D50.9 Eisenmangelan\xC3\xA4mie (G)\n\n"
                                     "Laborwerte:\n- H\xC3\xA4moglobin: 13,9 g/dl (Ref: 12-16)\n- "
                                     "Leukozyten: 7,2 /nl\n\n"
                                     "Anmerkungen:\n- Befund telefonisch mitgeteilt\n",
            },
            // Its declared lengths count UTF-8 bytes, as the reader does: no length warnings.
            {"Lab result missing for test 'CRP' at index 2"}}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so the name is cut at the first
      // dot: patient_6301_cp437_crlf.gdt becomes patient_6301_cp437_crlf. Two fixtures that differ
      // only after that dot would clash.
      std::string name = info.param.file;
      return name.substr(0, name.find('.'));
    });

TEST(ReadPatientFromGdtFile, MissingFileIsInternalNotFound) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  testing::TempFolder folder;
  // The folder exists but this file is never written, so the lookup fails before any parsing.
  const std::string path = (folder.path() / "nope.gdt").string();
  auto patient = rt.block_on(read_patient_from_gdt_file(*real_file_system(), path));
  ASSERT_FALSE(patient.has_value());
  EXPECT_NE(patient.error().as<GdtError::Internal>(), nullptr);
  EXPECT_EQ(patient.error().display(), "GDT file not found: " + path);
  EXPECT_EQ(patient.error().error_code(), "INTEGRATION_GDT_INTERNAL");
}

TEST(ReadPatientFromGdtFile, RecordWithoutPatientFails) {
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  testing::TempFolder folder;
  // The record has 8000, 3000 and 3102 but no 3101. Its lines parse, so the error comes from the
  // extraction step and reaches the caller unchanged.
  const auto file = folder.write("note.gdt", "01380006310\r\n0143000 4711\r\n0143102Anna\r\n");
  auto patient = rt.block_on(read_patient_from_gdt_file(*real_file_system(), file.string()));
  ASSERT_FALSE(patient.has_value());
  EXPECT_EQ(patient.error().display(), "Missing required field: 3101 (Last Name)");
}

}  // namespace
}  // namespace tavio::gdt
