/*
 * Pins down how note requests and sections are read, which error text each malformed input gives,
 * how a request becomes a patient, and the exact text of the command results. Most request cases
 * start from note_request() and add, change or erase keys, so each shows the effect of a small
 * difference. Error texts and written JSON are compared in full, which means that a change of
 * wording or key order fails here.
 */
#include "plugins/integrations/gdt/models/note_records_json.h"

#include <gtest/gtest.h>

namespace tavio::gdt {
namespace {

using nlohmann::json;

// Holds just the five required keys, so erasing one of them makes the request unreadable.
json note_request() {
  return {{"patientId", "1"},
          {"patientLastName", "L"},
          {"patientFirstName", "F"},
          {"sourceGdtId", "PVS01"},
          {"noteContent", "text"}};
}

TEST(SendNoteRequestJson, OptionalKeysAndSections) {
  auto plain = send_note_request_from_json(note_request());
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(plain->noteSections.empty());
  EXPECT_FALSE(plain->description.has_value());

  json with = note_request();
  // The two sections use different forms in one list: an object with a null code, then an array of
  // three values.
  with["noteSections"] =
      json::array({{{"heading", "H"}, {"content", "C"}, {"categoryCode", nullptr}},
                   json::array({"H2", "C2", "X"})});
  with["description"] = nullptr;
  with["pdfFilePath"] = "/a.pdf";
  // An unknown key is skipped whatever its value is, here an array.
  with["unknown"] = {1, 2};
  auto read = send_note_request_from_json(with);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->noteSections,
            (std::vector<NoteSection>{{"H", "C", std::nullopt}, {"H2", "C2", std::string("X")}}));
  EXPECT_EQ(read->pdfFilePath, "/a.pdf");

  // All eleven values by position: "male" is at index 5, the empty section list at 8 and "D" at 9.
  // The nulls stand for absent optional values.
  auto positional = send_note_request_from_json(json::array(
      {"1", "L", "F", nullptr, nullptr, "male", "PVS01", "text", json::array(), "D", nullptr}));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->gender, "male");
  EXPECT_EQ(positional->description, "D");
}

TEST(SendNoteRequestJson, Failures) {
  struct Case {
    json value;
    std::string message;
  };
  // Two required keys are gone, and the error names patientLastName because its row comes before
  // noteContent in the field table.
  json missing_two = note_request();
  missing_two.erase("patientLastName");
  missing_two.erase("noteContent");
  json number_id = note_request();
  number_id["patientId"] = 1;
  // A missing noteSections key is fine, but an explicit null is refused, unlike in
  // note_sections_from_json.
  json null_sections = note_request();
  null_sections["noteSections"] = nullptr;
  // The error of a nested section comes through unchanged, without the section's index or key.
  json bad_section = note_request();
  bad_section["noteSections"] = json::array({{{"heading", 5}, {"content", "C"}}});
  json missing_content = note_request();
  missing_content["noteSections"] = json::array({{{"heading", "H"}}});
  const std::vector<Case> cases = {
      {missing_two, "missing field `patientLastName`"},
      {number_id, "invalid type: integer `1`, expected a string"},
      {null_sections, "invalid type: null, expected a sequence"},
      {bad_section, "invalid type: integer `5`, expected a string"},
      {missing_content, "missing field `content`"},
      {json::array({"1"}), "invalid length 1, expected struct SendNoteRequest with 11 elements"},
      {"text", "invalid type: string \"text\", expected struct SendNoteRequest"},
  };
  for (const auto& c : cases) {
    auto read = send_note_request_from_json(c.value);
    // ASSERT leaves the test at the first input that is wrongly accepted, because error() must not
    // be called on a result that holds a value.
    ASSERT_FALSE(read) << c.value.dump();
    EXPECT_EQ(read.error(), c.message) << c.value.dump();
  }
}

TEST(NoteSectionsArgument, NullMeansNoSections) {
  EXPECT_TRUE(note_sections_from_json(nullptr).value().empty());
  EXPECT_EQ(note_sections_from_json(json::array({json::array({"H", "C"})})).value(),
            (std::vector<NoteSection>{{"H", "C", std::nullopt}}));
  // An object is not taken as a list of one section.
  EXPECT_FALSE(note_sections_from_json(json::object()));
  EXPECT_EQ(note_section_from_json(json::array({"H"})).error(),
            "invalid length 1, expected struct NoteSection with 3 elements");
}

TEST(SendNoteRequest, ToPatientData) {
  SendNoteRequest r = send_note_request_from_json(note_request()).value();
  // Spaces alone and a tab count as blank, just like the empty text.
  for (const auto& blank : {"", "   ", "\t"}) {
    r.dateOfBirth = blank;
    EXPECT_FALSE(r.to_patient_data().dateOfBirth.has_value()) << '"' << blank << '"';
  }
  r.dateOfBirth = " 1990-05-17 ";
  r.gender = "female";
  const PatientData p = r.to_patient_data();
  // The surrounding spaces survive, which shows that trimming serves the blank check only.
  EXPECT_EQ(p.dateOfBirth, " 1990-05-17 ");
  EXPECT_EQ(p.gender, "female");
  EXPECT_FALSE(p.genderRaw.has_value());
  EXPECT_EQ(p.lastName, "L");
  EXPECT_EQ(p.firstName, "F");
  EXPECT_EQ(p.sourceGdtId, "PVS01");
  // These three have no source in the request and must stay absent.
  EXPECT_FALSE(p.sourceFile || p.extendedContext || p.contextForSession);
}

// Comparing the dumped text checks key order as well as values, which a comparison of parsed
// objects might miss.
TEST(CommandResults, EveryKeyInOrder) {
  EXPECT_EQ(to_json(ValidationResult{true, {}, {"w1", "w2"}}).dump(),
            R"({"isValid":true,"errors":[],"warnings":["w1","w2"]})");
  // The message holds a real line break; in the raw string it is the two characters of the JSON
  // escape.
  EXPECT_EQ(to_json(ConnectionTestResult{false, "a\nb", false}).dump(),
            R"({"success":false,"message":"a\nb","folderOk":false})");
  EXPECT_EQ(
      to_json(SendNoteResult{true, "/o/x.gdt", "x.gdt", "Note sent to PVS: /o/x.gdt"}).dump(),
      R"({"success":true,"filePath":"/o/x.gdt","filename":"x.gdt","message":"Note sent to PVS: /o/x.gdt"})");
  // A default status still writes lastError, as null.
  EXPECT_EQ(to_json(GdtWatcherStatus{}).dump(),
            R"({"running":false,"inputFolder":"","filesProcessed":0,"lastError":null})");
  EXPECT_EQ(to_json(GdtWatcherStatus{true, "/in", 3, "bad"}).dump(),
            R"({"running":true,"inputFolder":"/in","filesProcessed":3,"lastError":"bad"})");
}

}  // namespace
}  // namespace tavio::gdt
