/*
 * Defines what travels between the EMIS commands and the COM worker: one struct per request, the
 * EmisRequest variant that holds one of them, and the two ends of the channel that carries it. A
 * command's builder fills a struct from decoded arguments and a reply sender, and the command then
 * waits on the matching receiver. The builders fill the structs by position, so member order is
 * part of the contract: swapping two neighbours of one type, such as slot_id and patient_id, would
 * still compile.
 */
#pragma once
// The messages the EMIS commands send to the worker thread that talks to EMIS. Each request
// owns its arguments, moved in unchanged, and, last, the one-shot sender on which the worker
// answers exactly once; a request that cannot be sent is dropped with its reply sender.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "plugins/integrations/emis/models/error.h"
#include "plugins/integrations/emis/models/session.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"

namespace tavio::emis {

// The worker's failure travels as a value inside the std::expected, so a command can tell it from
// a reply sender that was dropped without an answer.
template <typename Value>
using ReplyTo = runtime::oneshot::Sender<std::expected<Value, EmisError>>;
using ResponseTo = ReplyTo<EmisResponse>;

namespace request {

struct GetCurrentUser {
  std::string session_id;
  ResponseTo reply;
};
// Answers with a bare number, where the other requests that carry a reply answer with an
// EmisResponse; exchange is therefore instantiated for std::int64_t too.
struct GetCurrentPatientId {
  std::string session_id;
  ReplyTo<std::int64_t> reply;
};
struct GetMatchedPatient {
  std::string session_id;
  std::string search;
  ResponseTo reply;
};
struct GetBookedPatients {
  std::string session_id;
  std::int64_t booked_within = 0;
  std::int64_t booked_before = 0;
  ResponseTo reply;
};
struct GetMedicalRecord {
  std::string session_id;
  std::int64_t patient_id = 0;
  ResponseTo reply;
};
struct GetPatientSearches {
  std::string session_id;
  std::string supplier_guid;
  std::string site;
  std::string report_type;
  ResponseTo reply;
};
struct GetAppointmentSessions {
  std::string session_id;
  std::int32_t site_id = 0;
  std::string start_date;
  std::string end_date;
  ResponseTo reply;
};
// Two different sessions meet here: session_id is the text argument the other requests also carry,
// appointment_session_id the 32-bit number of the session whose slots are wanted.
struct GetSlotsForSession {
  std::string session_id;
  std::int32_t appointment_session_id = 0;
  ResponseTo reply;
};
// reason, booked_by and note are neighbouring strings, so a builder that mixes up their order gets
// no help from the compiler.
struct BookAppointment {
  std::string session_id;
  std::int64_t slot_id = 0;
  std::int64_t patient_id = 0;
  std::string reason;
  std::string booked_by;
  std::string note;
  ResponseTo reply;
};
struct CancelAppointment {
  std::string session_id;
  std::int64_t slot_id = 0;
  std::int64_t patient_id = 0;
  ResponseTo reply;
};
struct GetPatientAppointments {
  std::string session_id;
  std::int64_t patient_id = 0;
  std::string start_date;
  std::string end_date;
  ResponseTo reply;
};
struct FileRecord {
  std::string session_id;
  std::string password;  // never logged
  std::int64_t patient_id = 0;
  std::string medical_record_xml;
  std::string attachment_path;
  ResponseTo reply;
};
struct GetAttachments {
  std::string session_id;
  std::int64_t patient_id = 0;
  ResponseTo reply;
};
struct GetBase64AttachmentData {
  std::string session_id;
  std::int64_t patient_id = 0;
  std::string dds_guid;
  ResponseTo reply;
};
struct GetConsultation {
  std::string session_id;
  std::int64_t patient_id = 0;
  std::string guid;
  ResponseTo reply;
};
// pfs_visible is a 32-bit integer, not a bool, so this type does not limit it to 0 and 1.
struct UpdateConsultationVisibility {
  std::string session_id;
  std::int64_t patient_id = 0;
  std::string guid;
  std::int32_t pfs_visible = 0;
  ResponseTo reply;
};
// Ends the worker; may come twice.
struct Shutdown {};

}  // namespace request

using EmisRequest =
    std::variant<request::GetCurrentUser, request::GetCurrentPatientId, request::GetMatchedPatient,
                 request::GetBookedPatients, request::GetMedicalRecord, request::GetPatientSearches,
                 request::GetAppointmentSessions, request::GetSlotsForSession,
                 request::BookAppointment, request::CancelAppointment,
                 request::GetPatientAppointments, request::FileRecord, request::GetAttachments,
                 request::GetBase64AttachmentData, request::GetConsultation,
                 request::UpdateConsultationVisibility, request::Shutdown>;

using RequestSender = runtime::mpsc::Sender<EmisRequest>;
using RequestReceiver = runtime::mpsc::Receiver<EmisRequest>;

}  // namespace tavio::emis
