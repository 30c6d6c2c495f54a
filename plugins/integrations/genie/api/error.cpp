/*
 * Builds GenieError values through named factories, one for each kind, and turns them into the
 * display text and the code that the UI reads. A factory stores the text it is given without a
 * prefix; message() adds the prefix on demand, so detail() stays usable for other wording. A 4D
 * result code takes one step more: genie_error_message looks up its text and adds code and
 * operation, and that string can then be handed to api_error.
 */
#include "plugins/integrations/genie/api/error.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tavio::genie {

// The views point to string literals, so they stay valid for the whole run. The switch has no
// default, which lets compilers warn when a new enumerator has no name here; the return after it
// serves only values outside the enum.
std::string_view operation_name(GenieOperation op) {
  switch (op) {
    case GenieOperation::NewConnection:
      return "s44D_NewConnection";
    case GenieOperation::CloseConnection:
      return "s44D_CloseConnection";
    case GenieOperation::GetVersion:
      return "WS_PR_GetVersion";
    case GenieOperation::GetDrs:
      return "WS_PR_GetDrs";
    case GenieOperation::GetTypes:
      return "WS_PR_GetTypes";
    case GenieOperation::FindAppts:
      return "WS_PR_FindAppts";
    case GenieOperation::SearchPatients:
      return "WS_PR_SearchPatients";
    case GenieOperation::FindPatientsForDay:
      return "WS_PR_FindPatientsForDay";
    case GenieOperation::SearchAddressBook:
      return "WS_PR_SearchAddressBook";
    case GenieOperation::PlaceDocument:
      return "WS_PR_PlaceDocument";
    case GenieOperation::GetTemplates:
      return "WS_PR_GetTemplates";
  }
  return "unknown operation";
}

GenieError GenieError::network(std::string http_error) {
  return {Kind::Network, std::move(http_error)};
}
GenieError GenieError::xml_serialize(std::string writer_error) {
  return {Kind::XmlSerialize, std::move(writer_error)};
}
GenieError GenieError::xml_deserialize(std::string reader_error) {
  return {Kind::XmlDeserialize, std::move(reader_error)};
}
GenieError GenieError::xml_parse(std::string syntax_error) {
  return {Kind::XmlParse, std::move(syntax_error)};
}
GenieError GenieError::base64_decode(std::string decoder_error) {
  return {Kind::Base64Decode, std::move(decoder_error)};
}
// The conversion error becomes the detail that message() shows, while the raw bytes are reachable
// through bytes() alone. Keeping them out of the message matters for to_json: nlohmann's dump()
// throws by default on strings that are not valid UTF-8.
GenieError GenieError::invalid_utf8_response(std::string conversion_error, std::string bytes) {
  GenieError e{Kind::InvalidUtf8Response, std::move(conversion_error)};
  e.bytes_ = std::move(bytes);
  return e;
}
GenieError GenieError::invalid_utf8_string(std::string check_error) {
  return {Kind::InvalidUtf8String, std::move(check_error)};
}
// The one factory that sets code_; in errors of other kinds it stays 0. The message is stored as
// given, so any lookup of the code's text has to happen before this call.
GenieError GenieError::api_error(std::int32_t code, std::string message) {
  GenieError e{Kind::ApiError, std::move(message)};
  e.code_ = code;
  return e;
}
// Carries no detail, because message() has a fixed sentence for this kind. The same holds for
// payload_not_found and platform_not_supported.
GenieError GenieError::not_connected() { return {Kind::NotConnected, {}}; }
GenieError GenieError::payload_not_found() { return {Kind::PayloadNotFound, {}}; }
GenieError GenieError::document_build(std::string builder_error) {
  return {Kind::DocumentBuild, std::move(builder_error)};
}
GenieError GenieError::platform_not_supported() { return {Kind::PlatformNotSupported, {}}; }
// The text is shown to the user word for word, since message() puts no prefix before InvalidInput
// or Internal, so it should read as a complete message.
GenieError GenieError::invalid_input(std::string text) {
  return {Kind::InvalidInput, std::move(text)};
}
GenieError GenieError::internal(std::string text) { return {Kind::Internal, std::move(text)}; }

// For an ApiError whose detail came from genie_error_message the code appears twice, for example
// "Genie API Error (Code: -15777): Invalid connection ID supplied (code: -15777, operation:
// WS_PR_SearchPatients)".
std::string GenieError::message() const {
  switch (kind_) {
    case Kind::Network:
      return "HTTP request failed: " + detail_;
    case Kind::XmlSerialize:
      return "XML serialization failed: " + detail_;
    case Kind::XmlDeserialize:
      return "XML deserialization failed: " + detail_;
    case Kind::XmlParse:
      return "XML parsing failed: " + detail_;
    case Kind::Base64Decode:
      return "Base64 decoding failed: " + detail_;
    case Kind::InvalidUtf8Response:
      return "Invalid UTF-8 in response: " + detail_;
    case Kind::InvalidUtf8String:
      return "Invalid UTF-8 string: " + detail_;
    case Kind::ApiError:
      return fmt::format("Genie API Error (Code: {}): {}", code_, detail_);
    case Kind::NotConnected:
      return "Client is not connected. Call 'connect()' first.";
    case Kind::PayloadNotFound:
      return "Failed to find the SOAP response payload in the XML body";
    case Kind::DocumentBuild:
      return "Document builder error: " + detail_;
    case Kind::PlatformNotSupported:
      return "Unsupported platform for Genie integration";
    case Kind::InvalidInput:
    case Kind::Internal:
      return detail_;
  }
  return detail_;
}

// The UI keys on these strings, so they must stay the same even if an enumerator is renamed. Both
// UTF-8 kinds share one code; only kind() or the message tells them apart.
std::string GenieError::error_code() const {
  switch (kind_) {
    case Kind::Network:
      return "INTEGRATION_GENIE_NETWORK";
    case Kind::XmlSerialize:
      return "INTEGRATION_GENIE_XML_SERIALIZE";
    case Kind::XmlDeserialize:
      return "INTEGRATION_GENIE_XML_DESERIALIZE";
    case Kind::XmlParse:
      return "INTEGRATION_GENIE_XML_PARSE";
    case Kind::Base64Decode:
      return "INTEGRATION_GENIE_BASE64_DECODE";
    case Kind::InvalidUtf8Response:
    case Kind::InvalidUtf8String:
      return "INTEGRATION_GENIE_UTF8";
    case Kind::ApiError:
      return "INTEGRATION_GENIE_API_ERROR";
    case Kind::NotConnected:
      return "INTEGRATION_GENIE_NOT_CONNECTED";
    case Kind::PayloadNotFound:
      return "INTEGRATION_GENIE_PAYLOAD_NOT_FOUND";
    case Kind::DocumentBuild:
      return "INTEGRATION_GENIE_DOCUMENT_BUILD";
    case Kind::PlatformNotSupported:
      return "INTEGRATION_GENIE_PLATFORM_NOT_SUPPORTED";
    case Kind::InvalidInput:
      return "INTEGRATION_GENIE_INVALID_INPUT";
    case Kind::Internal:
      return "INTEGRATION_GENIE_INTERNAL";
  }
  return "INTEGRATION_GENIE_INTERNAL";
}

// Decides by kind and not by value, because the 0 in other errors is just the member's default and
// must not pass for a result code.
std::optional<std::int32_t> GenieError::api_code() const {
  if (kind_ != Kind::ApiError) return std::nullopt;
  return code_;
}

// ordered_json keeps insertion order, so message comes before error_code in the dumped text; plain
// nlohmann::json would sort the keys and swap them.
nlohmann::ordered_json to_json(const GenieError& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["message"] = error.message();
  out["error_code"] = error.error_code();
  return out;
}

namespace {

// The sign is part of the code: 10128 is the only positive entry, so -10128 is unknown. The
// operation matters for -15693 alone, where GetTemplates gets its own wording. An empty result
// leaves the text for unknown codes to the caller.
std::optional<std::string_view> known_code_text(std::int32_t code, GenieOperation op) {
  switch (code) {
    case 10128:
      return "No connection open with this ID";
    case -9978:
      return "Invalid sender or password supplied";
    case -9979:
      return "Invalid sender supplied";
    case -9980:
      return "Invalid password supplied";
    case -15693:
      return op == GenieOperation::GetTemplates ? "No templates found"
                                                : "No matching records found";
    case -15701:
      return "The end date provided is earlier than the start date";
    case -15702:
      return "No appointment type provided";
    case -15703:
      return "No practitioner ID provided";
    case -15721:
      return "No text content provided";
    case -15732:
      return "Invalid date format supplied";
    case -15740:
      return "Input blob is empty";
    case -15746:
      return "Patient ID is missing";
    case -15747:
      return "No online types found";
    case -15760:
      return "No matching appointments found";
    case -15769:
      return "Practitioner ID is missing";
    case -15770:
      return "AddressBook ID is missing (if a letter is being placed)";
    case -15771:
      return "Unknown document type";
    case -15773:
      return "Web server process is busy right now";
    case -15777:
      return "Invalid connection ID supplied";
    default:
      return std::nullopt;
  }
}

}  // namespace

// Zero gets no special treatment and yields "Unknown error (code: 0, ...)", so callers must rule
// out success first. An unknown code still shows its number and operation, for example "Unknown
// error (code: -10128, operation: WS_PR_GetDrs)".
std::string genie_error_message(std::int32_t code, GenieOperation op) {
  auto text = known_code_text(code, op);
  return fmt::format("{} (code: {}, operation: {})", text ? *text : "Unknown error", code,
                     operation_name(op));
}

}  // namespace tavio::genie
