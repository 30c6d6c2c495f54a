#pragma once
// Requests and replies of the session, version and practitioner operations.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "plugins/integrations/genie/api/xml_writer.h"

namespace tavio::genie {

RequestRecord new_connection_request(std::string_view xmlns, std::string_view sender,
                                     std::string_view password);
RequestRecord close_connection_request(std::string_view xmlns, std::string_view connection_id);
RequestRecord get_version_request(std::string_view xmlns, std::string_view connection_id);
// Sender and password go out empty: the operation takes only the connection ID.
RequestRecord get_drs_request(std::string_view xmlns, std::string_view connection_id);

struct NewConnectionResponse {
  std::int32_t error = 0;
  std::string connection_id;
};

struct CloseConnectionResponse {
  std::int32_t error = 0;
};

struct GetVersionResponse {
  float version = 0;
  std::int32_t error = 0;
};

struct GetPractitionersResponsePayload {
  std::int32_t error = 0;
  std::string output;  // base64 of the practitioner document
};

// Each reads a payload cut out of the SOAP body; the error text is the reader's.
std::expected<NewConnectionResponse, std::string> read_new_connection_response(
    std::string_view payload);
std::expected<CloseConnectionResponse, std::string> read_close_connection_response(
    std::string_view payload);
std::expected<GetVersionResponse, std::string> read_get_version_response(std::string_view payload);
std::expected<GetPractitionersResponsePayload, std::string> read_get_practitioners_response(
    std::string_view payload);

}  // namespace tavio::genie
