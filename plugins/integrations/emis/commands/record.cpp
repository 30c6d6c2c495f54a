// The record commands: filing a medical record, attachments, consultations.

#include <fmt/format.h>

#include "base/try.h"
#include "plugins/integrations/emis/commands/commands.h"

namespace tavio::emis {

Decoded file_record_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  auto password = TAVIO_TRY(args.text("password"));
  auto patient_id = TAVIO_TRY(args.i64("patientId"));
  auto record_xml = TAVIO_TRY(args.text("medicalRecordXml"));
  auto attachment_path = TAVIO_TRY(args.text("attachmentPath"));
  // The password goes to the worker only; the line names the patient id alone.
  return DecodedRequest{log::Level::info,
                        fmt::format("file_record called for patient: {}", patient_id),
                        [=](ResponseTo reply) -> EmisRequest {
                          return request::FileRecord{session_id, password,        patient_id,
                                                     record_xml, attachment_path, std::move(reply)};
                        }};
}

Decoded get_attachments_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  auto patient_id = TAVIO_TRY(args.i64("patientId"));
  return DecodedRequest{log::Level::debug, "get_attachments called",
                        [=](ResponseTo reply) -> EmisRequest {
                          return request::GetAttachments{session_id, patient_id, std::move(reply)};
                        }};
}

Decoded get_base64_attachment_data_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  auto patient_id = TAVIO_TRY(args.i64("patientId"));
  auto dds_guid = TAVIO_TRY(args.text("ddsGuid"));
  return DecodedRequest{
      log::Level::debug, "get_base64_attachment_data called", [=](ResponseTo reply) -> EmisRequest {
        return request::GetBase64AttachmentData{session_id, patient_id, dds_guid, std::move(reply)};
      }};
}

Decoded get_consultation_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  auto patient_id = TAVIO_TRY(args.i64("patientId"));
  auto guid = TAVIO_TRY(args.text("guid"));
  return DecodedRequest{
      log::Level::debug, "get_consultation called", [=](ResponseTo reply) -> EmisRequest {
        return request::GetConsultation{session_id, patient_id, guid, std::move(reply)};
      }};
}

Decoded update_consultation_visibility_request(const shell::Call& call) {
  integrations::CallArgs args(call);
  auto session_id = TAVIO_TRY(args.text("sessionId"));
  auto patient_id = TAVIO_TRY(args.i64("patientId"));
  auto guid = TAVIO_TRY(args.text("guid"));
  auto pfs_visible = TAVIO_TRY(args.i32("pfsVisible"));
  return DecodedRequest{log::Level::info, "update_consultation_visibility called",
                        [=](ResponseTo reply) -> EmisRequest {
                          return request::UpdateConsultationVisibility{
                              session_id, patient_id, guid, pfs_visible, std::move(reply)};
                        }};
}

}  // namespace tavio::emis
