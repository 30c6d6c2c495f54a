#pragma once
// Writes a Genie request record as one element, byte for byte as the service expects:
//   <WS_PR_GetDrs
//   xmlns="NS"><s44D_vT_Sender/><s44D_vT_Password/><s44D_vConnectionID>ID</s44D_vConnectionID></WS_PR_GetDrs>
// No declaration, no line breaks, an empty text parameter as a self-closing tag.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plugins/integrations/genie/api/error.h"

namespace tavio::genie {

struct RequestParam {
  std::string name;
  std::variant<std::string, std::int64_t> value;
};

// A request: the element named after the operation, its namespace and its parameters in
// the order the operation declares them.
struct RequestRecord {
  std::string element;
  std::string xmlns;
  std::vector<RequestParam> params;
};

// XmlSerialize when the text is not UTF-8 or holds a character XML cannot carry, even escaped
// (C0 controls other than tab, line feed and carriage return; U+FFFE, U+FFFF). `where` names
// the field in the error text.
std::expected<void, GenieError> check_xml_text(std::string_view text, std::string_view where);

// What an escape replaces besides "&", "<" and ">": nothing (element text), '"' (attribute
// values in double quotes), or '"' and "'" too.
enum class XmlEscape { element_text, attribute, all_quotes };

// Escaped in one pass.
std::string escape_xml(std::string_view text, XmlEscape what);

// Element text escaped for the writer: "&", "<", ">" only, in one pass.
std::string escape_element_text(std::string_view text);

// XmlSerialize when a name is not an XML name or a text holds what XML cannot carry
// (malformed UTF-8, control characters).
std::expected<std::string, GenieError> write_request_element(const RequestRecord& record);

}  // namespace tavio::genie
