/*
 * Builds the requests that open, close and query a session, and reads their replies. The readers
 * fetch fields by name from the payload's root and return the first failure. The server's own
 * error number is passed on as data: whatever it is, the read succeeds, so callers must check it
 * before using the other fields.
 */
#include "plugins/integrations/genie/models/connection.h"

#include "base/try.h"
#include "plugins/integrations/genie/api/xml_reader.h"
#include "plugins/integrations/genie/models/output_payload.h"
#include "plugins/integrations/genie/models/session_request.h"

namespace tavio::genie {

RequestRecord new_connection_request(std::string_view xmlns, std::string_view sender,
                                     std::string_view password) {
  // No session exists yet, so this request carries the credentials and no connection ID; the reply
  // supplies the ID that later requests send.
  return {"s44D_NewConnection",
          std::string(xmlns),
          {{"s44D_vT_Sender", std::string(sender)}, {"s44D_vT_Password", std::string(password)}}};
}

RequestRecord close_connection_request(std::string_view xmlns, std::string_view connection_id) {
  return {"s44D_CloseConnection",
          std::string(xmlns),
          {{"s44D_vConnectionID", std::string(connection_id)}}};
}

RequestRecord get_version_request(std::string_view xmlns, std::string_view connection_id) {
  return {
      "WS_PR_GetVersion", std::string(xmlns), {{"s44D_vConnectionID", std::string(connection_id)}}};
}

RequestRecord get_drs_request(std::string_view xmlns, std::string_view connection_id) {
  return session_request("WS_PR_GetDrs", xmlns, {}, {}, connection_id);
}

std::expected<NewConnectionResponse, std::string> read_new_connection_response(
    std::string_view payload) {
  auto doc = TAVIO_TRY(XmlDocument::parse(payload));
  // The reader works on nodes owned by `doc`, which must therefore stay alive until the last field
  // is read.
  RecordReader fields(doc.root());
  NewConnectionResponse out;
  // Both fields are required, so a reply without a connection ID fails to read even when it
  // carries an error number.
  out.error = TAVIO_TRY(fields.i32("s44D_vL_Error"));
  out.connection_id = TAVIO_TRY(fields.text("s44D_vConnectionID"));
  return out;
}

std::expected<CloseConnectionResponse, std::string> read_close_connection_response(
    std::string_view payload) {
  auto doc = TAVIO_TRY(XmlDocument::parse(payload));
  RecordReader fields(doc.root());
  return CloseConnectionResponse{TAVIO_TRY(fields.i32("s44D_vL_Error"))};
}

std::expected<GetVersionResponse, std::string> read_get_version_response(std::string_view payload) {
  auto doc = TAVIO_TRY(XmlDocument::parse(payload));
  RecordReader fields(doc.root());
  GetVersionResponse out;
  // The version is read before the error number, so when both are missing the failure concerns the
  // version.
  out.version = TAVIO_TRY(fields.f32("s44D_vR_Version"));
  out.error = TAVIO_TRY(fields.i32("s44D_vL_Error"));
  return out;
}

std::expected<GetPractitionersResponsePayload, std::string> read_get_practitioners_response(
    std::string_view payload) {
  // The output is handed on still in base64; only the envelope around it is read here.
  auto reply = TAVIO_TRY(read_output_payload(payload, kBlobOutput));
  return GetPractitionersResponsePayload{reply.error, std::move(reply.output)};
}

}  // namespace tavio::genie
