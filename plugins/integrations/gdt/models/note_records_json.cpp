/*
 * Reads note requests and sections with the help of tables that pair each key with a presence rule
 * and the member it fills, and writes the command results as ordered JSON.
 * json::read_record_fields applies a table to the incoming value. Sections inside a request pass
 * through read_section_list, which uses the same table as the reader of a single section. A
 * failure comes back as a plain text in place of the record. The step from a request to its
 * PatientData is here too.
 */
#include "plugins/integrations/gdt/models/note_records_json.h"

#include <array>

#include "base/record_reader.h"
#include "base/utf8.h"

namespace tavio::gdt {
namespace {

using json::FieldError;
using json::FieldSpec;
using json::Presence;
using json::read_member;
using json::read_string;

// The second text completes the length error, as in "invalid length 1, expected struct NoteSection
// with 3 elements". Its number is written by hand and has to follow the size of the table.
constexpr json::RecordShape kSectionShape{"NoteSection", "struct NoteSection with 3 elements"};
// Row order gives the positions of the array form: ["H2", "C2", "X"] fills heading, content and
// categoryCode. The last value may be left off, so ["H", "C"] is a section without a code.
constexpr std::array<FieldSpec<NoteSection>, 3> kSectionFields{{
    {"heading", Presence::required, &read_member<&NoteSection::heading, read_string>},
    {"content", Presence::required, &read_member<&NoteSection::content, read_string>},
    {"categoryCode", Presence::optional_default,
     &read_member<&NoteSection::categoryCode, read_string>},
}};

// Returns nullopt on success, otherwise the error of the first bad element. The list is gathered
// in a local vector and moved out at the end, so a failure leaves the target as it was.
FieldError read_section_list(const nlohmann::json& value, std::vector<NoteSection>& into) {
  if (!value.is_array()) return json::invalid_type(value, "a sequence");
  std::vector<NoteSection> sections;
  sections.reserve(value.size());
  for (const auto& element : value) {
    auto section = json::read_record_fields(element, kSectionShape, kSectionFields);
    if (!section) return std::move(section).error();
    sections.push_back(std::move(*section));
  }
  into = std::move(sections);
  return std::nullopt;
}

constexpr json::RecordShape kRequestShape{"SendNoteRequest",
                                          "struct SendNoteRequest with 11 elements"};
// Moving a row changes what an array means: counted from 0, position 5 is gender, 7 the note
// content and 8 the sections. Of several missing required fields, the one in the earlier row is
// reported.
constexpr std::array<FieldSpec<SendNoteRequest>, 11> kRequestFields{{
    {"patientId", Presence::required, &read_member<&SendNoteRequest::patientId, read_string>},
    {"patientLastName", Presence::required,
     &read_member<&SendNoteRequest::patientLastName, read_string>},
    {"patientFirstName", Presence::required,
     &read_member<&SendNoteRequest::patientFirstName, read_string>},
    {"dateOfBirth", Presence::optional, &read_member<&SendNoteRequest::dateOfBirth, read_string>},
    {"genderRaw", Presence::optional, &read_member<&SendNoteRequest::genderRaw, read_string>},
    {"gender", Presence::optional, &read_member<&SendNoteRequest::gender, read_string>},
    {"sourceGdtId", Presence::required, &read_member<&SendNoteRequest::sourceGdtId, read_string>},
    {"noteContent", Presence::required, &read_member<&SendNoteRequest::noteContent, read_string>},
    // May be left out (no sections); null is a wrong type here.
    {"noteSections", Presence::default_false,
     &read_member<&SendNoteRequest::noteSections, read_section_list>},
    {"description", Presence::optional, &read_member<&SendNoteRequest::description, read_string>},
    {"pdfFilePath", Presence::optional, &read_member<&SendNoteRequest::pdfFilePath, read_string>},
}};

// A default-constructed JSON value is null, which keeps the key in the output.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

}  // namespace

// The source file, extended context and session context stay empty, because a request carries none
// of them.
PatientData SendNoteRequest::to_patient_data() const {
  PatientData p;
  p.patientId = patientId;
  p.lastName = patientLastName;
  p.firstName = patientFirstName;
  // Trimming only decides whether there is a date; the text itself is copied unchanged. "\t" gives
  // no date, while " 1990-05-17 " keeps its spaces.
  if (dateOfBirth && !utf8::trim(*dateOfBirth).empty()) p.dateOfBirth = dateOfBirth;
  p.genderRaw = genderRaw;
  p.gender = gender;
  p.sourceGdtId = sourceGdtId;
  return p;
}

std::expected<SendNoteRequest, std::string> send_note_request_from_json(
    const nlohmann::json& value) {
  return json::read_record_fields(value, kRequestShape, kRequestFields);
}

std::expected<NoteSection, std::string> note_section_from_json(const nlohmann::json& value) {
  return json::read_record_fields(value, kSectionShape, kSectionFields);
}

std::expected<std::vector<NoteSection>, std::string> note_sections_from_json(
    const nlohmann::json& value) {
  std::vector<NoteSection> sections;
  // Null must be caught here, since read_section_list refuses it as not being a sequence. An
  // object is still an error.
  if (value.is_null()) return sections;
  if (auto error = read_section_list(value, sections)) return std::unexpected(std::move(*error));
  return sections;
}

// ordered_json keeps insertion order, so the order of the assignments is the order of the keys in
// the text. Empty lists are written as [].
nlohmann::ordered_json to_json(const ValidationResult& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["isValid"] = r.isValid;
  out["errors"] = r.errors;
  out["warnings"] = r.warnings;
  return out;
}

nlohmann::ordered_json to_json(const ConnectionTestResult& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["success"] = r.success;
  out["message"] = r.message;
  out["folderOk"] = r.folderOk;
  return out;
}

nlohmann::ordered_json to_json(const SendNoteResult& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["success"] = r.success;
  out["filePath"] = r.filePath;
  out["filename"] = r.filename;
  out["message"] = r.message;
  return out;
}

nlohmann::ordered_json to_json(const GdtWatcherStatus& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["running"] = s.running;
  out["inputFolder"] = s.inputFolder;
  out["filesProcessed"] = s.filesProcessed;
  out["lastError"] = text_or_null(s.lastError);
  return out;
}

}  // namespace tavio::gdt
