#pragma once
// The text side of a SOAP exchange with Genie: declaration strip, envelope, payload cut,
// and the masking that keeps secrets out of logged bodies.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/integrations/genie/api/error.h"

namespace tavio::genie {

inline constexpr std::string_view kSoapEnvelopeNamespace =
    "http://schemas.xmlsoap.org/soap/envelope/";

// Removes every exact `<?xml version="1.0" encoding="UTF-8"?>`; other forms stay.
std::string strip_xml_declaration(std::string_view element);

// The six-line SOAP 1.1 envelope around a request element.
std::string wrap_envelope(std::string_view element);

// The children of the response element inside the SOAP body, wrapped in <root>...</root>.
std::expected<std::string, GenieError> extract_soap_payload(std::string_view body);

// Replaces the content of every element with this local name (any prefix, any attributes)
// by "***". Self-closing elements have nothing to hide and stay as they are.
std::string mask_element_contents(std::string_view text, std::string_view local_name);

// Replaces every occurrence of each non-empty secret, as given and as XML-escaped, by "***".
std::string scrub_literals(std::string_view text, const std::vector<std::string>& secrets);

// A reply body as it may be logged: the connection ID and password elements masked, then the
// secrets scrubbed. A reply may carry a new ID, and a fault may echo what was sent.
std::string masked_reply_body(std::string_view body, const std::vector<std::string>& secrets);

// "200 OK", "404 Not Found", "599 <unknown status code>".
std::string status_line(int status);

}  // namespace tavio::genie
