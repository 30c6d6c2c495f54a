#pragma once
// The one error type of the Genie client, its operations and the Genie commands, and the
// table that turns a 4D result code into a message.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavio::genie {

// The operations of the Genie web service, in the service's own numbering.
enum class GenieOperation {
  NewConnection,
  CloseConnection,
  GetVersion,
  GetDrs,
  GetTypes,
  FindAppts,
  SearchPatients,
  FindPatientsForDay,
  SearchAddressBook,
  PlaceDocument,
  GetTemplates,
};

// The wire name, e.g. "s44D_NewConnection" or "WS_PR_GetVersion".
std::string_view operation_name(GenieOperation op);

class GenieError {
 public:
  enum class Kind {
    Network,
    XmlSerialize,
    XmlDeserialize,
    XmlParse,
    Base64Decode,
    InvalidUtf8Response,
    InvalidUtf8String,
    ApiError,
    NotConnected,
    PayloadNotFound,
    DocumentBuild,
    PlatformNotSupported,
    InvalidInput,
    Internal,
  };

  static GenieError network(std::string http_error);
  static GenieError xml_serialize(std::string writer_error);
  static GenieError xml_deserialize(std::string reader_error);
  static GenieError xml_parse(std::string syntax_error);
  static GenieError base64_decode(std::string decoder_error);
  // Keeps the bytes that failed to convert, for callers that want to look at them.
  static GenieError invalid_utf8_response(std::string conversion_error, std::string bytes);
  static GenieError invalid_utf8_string(std::string check_error);
  static GenieError api_error(std::int32_t code, std::string message);
  static GenieError not_connected();
  static GenieError payload_not_found();
  static GenieError document_build(std::string builder_error);
  static GenieError platform_not_supported();
  static GenieError invalid_input(std::string text);
  static GenieError internal(std::string text);

  Kind kind() const { return kind_; }
  // The display text the UI shows.
  std::string message() const;
  // The upper-case code the UI keys on, e.g. "INTEGRATION_GENIE_NETWORK".
  std::string error_code() const;
  // The carried text of the variant (the lower layer's error text, or the ApiError message).
  const std::string& detail() const { return detail_; }
  // The 4D result code of an ApiError.
  std::optional<std::int32_t> api_code() const;
  // The unconverted bytes of an InvalidUtf8Response.
  const std::string& bytes() const { return bytes_; }

  bool operator==(const GenieError&) const = default;

 private:
  GenieError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::int32_t code_ = 0;
  std::string bytes_;
};

// The object in which an error reaches the UI: {"message": ..., "error_code": ...}.
nlohmann::ordered_json to_json(const GenieError& error);

// The message of an ApiError for a non-zero 4D result code, e.g.
// "Invalid password supplied (code: -9980, operation: s44D_NewConnection)".
std::string genie_error_message(std::int32_t code, GenieOperation op);

}  // namespace tavio::genie
