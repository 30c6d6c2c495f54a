// The patient commands: the session's user, patient searches, booked and matched patients, a
// medical record. Arguments reach the worker exactly as the UI sent them.

#include "base/try.h"
#include "plugins/integrations/emis/commands/commands.h"

namespace tavio::emis {

// Decoding needs no connection: a missing or mistyped argument is rejected before the state is
// looked at, even when EMIS is not connected.
Decoded get_current_user_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  return DecodedRequest{log::Level::debug, "get_current_user called",
                        [session_id](ResponseTo reply) -> EmisRequest {
                          // session_id is copied into the request, while the reply sender is moved
                          // so that the request owns it.
                          return request::GetCurrentUser{session_id, std::move(reply)};
                        }};
}

// Four texts in a row: reading them in the struct's order makes it easy to check the positional
// fill below, where a swap of site and report_type would compile.
Decoded get_patient_searches_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  auto supplier_guid = TAVIO_TRY(args.text("supplierGuid"));
  auto site = TAVIO_TRY(args.text("site"));
  auto report_type = TAVIO_TRY(args.text("reportType"));
  return DecodedRequest{log::Level::debug, "get_patient_searches called",
                        [=](ResponseTo reply) -> EmisRequest {
                          return request::GetPatientSearches{session_id, supplier_guid, site,
                                                             report_type, std::move(reply)};
                        }};
}

// Both bounds are 64-bit numbers handed on without a check of their sign or of one against the
// other.
Decoded get_booked_patients_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  auto booked_within = TAVIO_TRY(args.i64("bookedWithin"));
  auto booked_before = TAVIO_TRY(args.i64("bookedBefore"));
  return DecodedRequest{log::Level::debug, "get_booked_patients called",
                        [=](ResponseTo reply) -> EmisRequest {
                          // booked_within comes before booked_before, as in the struct; they share
                          // a type, so only the order keeps them apart.
                          return request::GetBookedPatients{session_id, booked_within,
                                                            booked_before, std::move(reply)};
                        }};
}

// The search text goes into the request alone. The log line is a fixed text, so what the user
// looked for is not written by this command.
Decoded get_matched_patient_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  auto search = TAVIO_TRY(args.text("search"));
  return DecodedRequest{log::Level::debug, "get_matched_patient called",
                        [=](ResponseTo reply) -> EmisRequest {
                          return request::GetMatchedPatient{session_id, search, std::move(reply)};
                        }};
}

// The patient's number is left out of the log line, unlike in book_appointment, and is carried
// only by the request.
Decoded get_medical_record_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  auto patient_id = TAVIO_TRY(args.i64("patientId"));
  return DecodedRequest{
      log::Level::debug, "get_medical_record called", [=](ResponseTo reply) -> EmisRequest {
        // Runs once a sender has been obtained; without a connection the builder is never called
        // and no request exists.
        return request::GetMedicalRecord{session_id, patient_id, std::move(reply)};
      }};
}

}  // namespace tavio::emis
