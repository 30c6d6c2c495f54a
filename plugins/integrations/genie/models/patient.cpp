/*
 * Takes patients and appointments from Genie's XML to the UI's JSON, and builds the two requests
 * that ask for them. A document is read into records, each record is moved into a DTO with the
 * UI's field names, and to_json writes the DTO. Both record kinds go through the same templates
 * for the fields they share, so a change to a shared field has to be made in its read, move and
 * put steps. Reading stops at the first error and returns no partial list.
 */
#include "plugins/integrations/genie/models/patient.h"

#include <nlohmann/json.hpp>

#include "base/try.h"
#include "plugins/integrations/genie/api/xml_reader.h"
#include "plugins/integrations/genie/models/json_form.h"
#include "plugins/integrations/genie/models/session_request.h"

namespace tavio::genie {
namespace {

// UsualGP and Referrer share their fields.
template <typename Record>
std::expected<Record, std::string> read_practitioner_ref(pugi::xml_node element) {
  // Works for a type that has these four member names. Only the title may be absent.
  RecordReader fields(element);
  Record out;
  out.id = TAVIO_TRY(fields.i32("id"));
  out.title = TAVIO_TRY(fields.optional_text("title"));
  out.surname = TAVIO_TRY(fields.text("surname"));
  out.firstname = TAVIO_TRY(fields.text("firstname"));
  return out;
}

std::expected<std::optional<UsualGP>, std::string> read_usual_gp(const RecordReader& fields) {
  // An empty usualGP lacks its required children: optional_record refuses it.
  auto node = TAVIO_TRY(fields.optional_record("usualGP"));
  if (!node) return std::nullopt;
  // The macro unwraps the record, and the return wraps it again as a present optional inside a
  // success.
  return TAVIO_TRY(read_practitioner_ref<UsualGP>(*node));
}

// Absent gives nullopt and an empty element gives a present, empty list. The two become the same
// in referrer_dtos.
std::expected<std::optional<Referrers>, std::string> read_referrers(const RecordReader& fields) {
  // An empty referrers element is an empty list, not a failure.
  auto node = TAVIO_TRY(fields.optional_element("referrers"));
  if (!node) return std::nullopt;
  auto elements = TAVIO_TRY(RecordReader(*node).list("referrer"));
  Referrers out;
  for (auto element : elements) {
    // One referrer that cannot be read fails the list, and with it the whole patient.
    out.referrer.push_back(TAVIO_TRY(read_practitioner_ref<Referrer>(element)));
  }
  return out;
}

// Patient and PatientAppointment share two runs of fields: the patient's identity and, last,
// the practitioners attached. Each run is read, converted and written in this one order.
template <typename Record>
std::expected<void, std::string> read_identity(const RecordReader& fields, Record& out) {
  // On failure `out` is left partly filled; the callers return the error and drop the record.
  out.ptid = TAVIO_TRY(fields.i32("ptid"));
  out.surname = TAVIO_TRY(fields.text("surname"));
  out.firstname = TAVIO_TRY(fields.text("firstname"));
  out.middlename = TAVIO_TRY(fields.optional_text("middlename"));
  out.prefix = TAVIO_TRY(fields.optional_text("prefix"));
  out.dob = TAVIO_TRY(fields.text("dob"));
  return {};
}

template <typename Record>
std::expected<void, std::string> read_care_team(const RecordReader& fields, Record& out) {
  // None of these has to be there, yet a usualGP without its surname still fails the whole record.
  out.providerid = TAVIO_TRY(fields.optional_i32("providerid"));
  out.usual_gp = TAVIO_TRY(read_usual_gp(fields));
  out.referrers = TAVIO_TRY(read_referrers(fields));
  return {};
}

std::expected<Patient, std::string> read_patient(pugi::xml_node element) {
  RecordReader fields(element);
  Patient out;
  // There is no value to take here; the macro is used only to return early on an error.
  TAVIO_TRY(read_identity(fields, out));
  TAVIO_TRY(read_care_team(fields, out));
  return out;
}

// `id` is the appointment's own ID and `ptid` the patient's, and from_appointment keeps them apart
// as appointment_id and patient_id.
std::expected<PatientAppointment, std::string> read_patient_appointment(pugi::xml_node element) {
  RecordReader fields(element);
  PatientAppointment out;
  out.id = TAVIO_TRY(fields.i32("id"));
  out.date_time = TAVIO_TRY(fields.text("dateTime"));
  TAVIO_TRY(read_identity(fields, out));
  out.medicareno = TAVIO_TRY(fields.optional_text("medicareno"));
  out.medicareref = TAVIO_TRY(fields.optional_text("medicareref"));
  out.last_updated = TAVIO_TRY(fields.optional_text("last_updated"));
  out.last_seen = TAVIO_TRY(fields.optional_text("last_seen"));
  TAVIO_TRY(read_care_team(fields, out));
  return out;
}

// The values are matched by position. Surname and first name are both strings, so swapping them
// would still compile and would exchange the names.
UsualGpDto usual_gp_dto(UsualGP gp) {
  return {gp.id, std::move(gp.title), std::move(gp.surname), std::move(gp.firstname)};
}

// Takes the list by value so that its strings can be moved out. No list and an empty list both
// give an empty vector.
std::vector<ReferrerDto> referrer_dtos(std::optional<Referrers> referrers) {
  std::vector<ReferrerDto> out;
  if (!referrers) return out;
  for (auto& r : referrers->referrer) {
    out.push_back({r.id, std::move(r.title), std::move(r.surname), std::move(r.firstname)});
  }
  return out;
}

// The usual GP's and the referrers' forms differ only in the name of the ID key.
nlohmann::ordered_json practitioner_ref_json(const char* id_key, std::int32_t id,
                                             const std::optional<std::string>& title,
                                             const std::string& last_name,
                                             const std::string& first_name) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out[id_key] = id;
  out["title"] = or_null(title);
  out["lastName"] = last_name;
  out["firstName"] = first_name;
  return out;
}

// A missing usual GP is written as null, whereas missing referrers are written as an empty array,
// so the UI can loop over them without a test.
nlohmann::ordered_json gp_json(const std::optional<UsualGpDto>& gp) {
  if (!gp) return nullptr;
  return to_json(*gp);
}

nlohmann::ordered_json referrers_json(const std::vector<ReferrerDto>& referrers) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : referrers) out.push_back(to_json(r));
  return out;
}

template <typename Record, typename Dto>
void move_identity(Record& from, Dto& to) {
  // Strings are moved out of `from`, so this can run only once per record. It leaves the care
  // team's fields alone, which lets move_care_team run on the same record afterwards.
  to.patient_id = from.ptid;
  to.last_name = std::move(from.surname);
  to.first_name = std::move(from.firstname);
  to.middle_name = std::move(from.middlename);
  to.prefix = std::move(from.prefix);
  to.date_of_birth = std::move(from.dob);
}

template <typename Record, typename Dto>
void move_care_team(Record& from, Dto& to) {
  to.practitioner_id = from.providerid;
  // Without a usual GP the DTO's field is not touched, so `to` should be freshly made.
  if (from.usual_gp) to.usual_gp = usual_gp_dto(std::move(*from.usual_gp));
  to.referrers = referrer_dtos(std::move(from.referrers));
}

template <typename Dto>
void put_identity(nlohmann::ordered_json& out, const Dto& dto) {
  // The keys land where the caller makes this call, so moving the call changes the key order.
  out["patientId"] = dto.patient_id;
  out["lastName"] = dto.last_name;
  out["firstName"] = dto.first_name;
  out["middleName"] = or_null(dto.middle_name);
  out["prefix"] = or_null(dto.prefix);
  out["dateOfBirth"] = dto.date_of_birth;
}

template <typename Dto>
void put_care_team(nlohmann::ordered_json& out, const Dto& dto) {
  out["practitionerId"] = or_null(dto.practitioner_id);
  out["usualGp"] = gp_json(dto.usual_gp);
  out["referrers"] = referrers_json(dto.referrers);
}

}  // namespace

// The record is taken by value and used up; a caller that is done with it can move it in and save
// copying the strings.
PatientDto PatientDto::from_patient(Patient patient) {
  PatientDto out;
  move_identity(patient, out);
  move_care_team(patient, out);
  return out;
}

PatientAppointmentDto PatientAppointmentDto::from_appointment(PatientAppointment appointment) {
  PatientAppointmentDto out;
  out.appointment_id = appointment.id;
  out.date_time = std::move(appointment.date_time);
  // Reading `id` and moving the date-time first is harmless, because each step takes different
  // members of the appointment.
  move_identity(appointment, out);
  out.medicare_number = std::move(appointment.medicareno);
  out.medicare_reference = std::move(appointment.medicareref);
  out.last_updated = std::move(appointment.last_updated);
  out.last_seen = std::move(appointment.last_seen);
  move_care_team(appointment, out);
  return out;
}

// Last name comes before first name, the reverse of common usage, and both are string views, so
// the compiler will not catch a swap. Both are passed on as given, even when empty.
RequestRecord search_patients_request(std::string_view xmlns, std::string_view sender,
                                      std::string_view password, std::string_view connection_id,
                                      std::string_view last_name, std::string_view first_name) {
  return session_request(
      "WS_PR_SearchPatients", xmlns, sender, password, connection_id,
      {{"s44D_vT_Surname", std::string(last_name)}, {"s44D_vT_First", std::string(first_name)}});
}

// `day` is passed on as text; its format is not checked here.
RequestRecord find_patients_for_day_request(std::string_view xmlns, std::string_view sender,
                                            std::string_view password,
                                            std::string_view connection_id, std::string_view day) {
  return session_request("WS_PR_FindPatientsForDay", xmlns, sender, password, connection_id,
                         {{"s44D_vT_StartDate", std::string(day)}});
}

// The element name and the reader belong together: patients sit in "patient" elements, the day
// list's entries in "appt".
std::expected<std::vector<Patient>, std::string> read_patients_document(std::string_view xml) {
  return read_root_records(xml, "patient", read_patient);
}

std::expected<std::vector<PatientAppointment>, std::string> read_patients_for_day_document(
    std::string_view xml) {
  return read_root_records(xml, "appt", read_patient_appointment);
}

// Callers above reach this through gp_json, which has already dealt with a missing GP.
nlohmann::ordered_json to_json(const UsualGpDto& gp) {
  return practitioner_ref_json("gpId", gp.gp_id, gp.title, gp.last_name, gp.first_name);
}

nlohmann::ordered_json to_json(const ReferrerDto& referrer) {
  return practitioner_ref_json("referrerId", referrer.referrer_id, referrer.title,
                               referrer.last_name, referrer.first_name);
}

// Optional values are written as null rather than skipped, so each patient has the same keys.
nlohmann::ordered_json to_json(const PatientDto& patient) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put_identity(out, patient);
  put_care_team(out, patient);
  return out;
}

// The order follows the XML record: the appointment's own keys, the patient's identity, the
// Medicare and date fields, then the care team.
nlohmann::ordered_json to_json(const PatientAppointmentDto& appointment) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["appointmentId"] = appointment.appointment_id;
  out["dateTime"] = appointment.date_time;
  put_identity(out, appointment);
  out["medicareNumber"] = or_null(appointment.medicare_number);
  out["medicareReference"] = or_null(appointment.medicare_reference);
  out["lastUpdated"] = or_null(appointment.last_updated);
  out["lastSeen"] = or_null(appointment.last_seen);
  put_care_team(out, appointment);
  return out;
}

}  // namespace tavio::genie
