// The appointment commands: sessions and slots of a site, booking, cancelling, one patient's
// appointments. Dates and texts go to the worker as the UI wrote them.

#include <fmt/format.h>

#include "base/try.h"
#include "plugins/integrations/emis/commands/commands.h"

namespace tavio::emis {

// Turns the call into a log line and a builder without touching the plugin's state. TAVIO_TRY
// returns the first rejection, so the order of the reads decides which error the UI sees when
// several arguments are wrong.
Decoded get_appointment_sessions_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  auto site_id = TAVIO_TRY(args.i32("siteId"));
  auto start_date = TAVIO_TRY(args.text("startDate"));
  auto end_date = TAVIO_TRY(args.text("endDate"));
  // The builder runs later, inside the exchange, when this function's locals are gone; it must
  // therefore capture copies, never references.
  return DecodedRequest{log::Level::debug, "get_appointment_sessions called",
                        [=](ResponseTo reply) -> EmisRequest {
                          // The captures are const inside the lambda and are copied into the
                          // request; only the reply sender, a parameter of its own, is moved.
                          return request::GetAppointmentSessions{session_id, site_id, start_date,
                                                                 end_date, std::move(reply)};
                        }};
}

Decoded get_slots_for_session_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  auto appointment_session_id = TAVIO_TRY(args.i32("appointmentSessionId"));
  return DecodedRequest{
      log::Level::debug, "get_slots_for_session called", [=](ResponseTo reply) -> EmisRequest {
        return request::GetSlotsForSession{session_id, appointment_session_id, std::move(reply)};
      }};
}

// Slot and patient are read as 64-bit numbers, unlike the 32-bit site and appointment session
// above.
Decoded book_appointment_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  auto slot_id = TAVIO_TRY(args.i64("slotId"));
  auto patient_id = TAVIO_TRY(args.i64("patientId"));
  auto reason = TAVIO_TRY(args.text("reason"));
  auto booked_by = TAVIO_TRY(args.text("bookedBy"));
  auto note = TAVIO_TRY(args.text("note"));
  // Logged at info, with the patient's number: for patient 42 the line ends in "for patient: 42".
  // The reason, the booker and the note stay out of it.
  return DecodedRequest{
      log::Level::info, fmt::format("book_appointment called for patient: {}", patient_id),
      [=](ResponseTo reply) -> EmisRequest {
        // Positional: the three texts must keep the order reason, booked_by, note of the struct.
        return request::BookAppointment{session_id, slot_id, patient_id,      reason,
                                        booked_by,  note,    std::move(reply)};
      }};
}

// Takes the patient as well as the slot, and both go to the worker; whether they belong together
// is not checked here.
Decoded cancel_appointment_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  auto slot_id = TAVIO_TRY(args.i64("slotId"));
  auto patient_id = TAVIO_TRY(args.i64("patientId"));
  // This line names the slot, where the one for booking names the patient.
  return DecodedRequest{
      log::Level::info, fmt::format("cancel_appointment called for slot: {}", slot_id),
      [=](ResponseTo reply) -> EmisRequest {
        return request::CancelAppointment{session_id, slot_id, patient_id, std::move(reply)};
      }};
}

// The two dates are neither parsed nor compared here, so a start after the end still reaches the
// worker.
Decoded get_patient_appointments_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  auto patient_id = TAVIO_TRY(args.i64("patientId"));
  auto start_date = TAVIO_TRY(args.text("startDate"));
  auto end_date = TAVIO_TRY(args.text("endDate"));
  return DecodedRequest{log::Level::debug, "get_patient_appointments called",
                        [=](ResponseTo reply) -> EmisRequest {
                          return request::GetPatientAppointments{session_id, patient_id, start_date,
                                                                 end_date, std::move(reply)};
                        }};
}

}  // namespace tavio::emis
