#include "plugins/integrations/genie/models/place_document.h"

#include <fmt/format.h>

#include "base/try.h"
#include "plugins/integrations/genie/api/envelope.h"
#include "plugins/integrations/genie/api/xml_reader.h"
#include "plugins/integrations/genie/api/xml_writer.h"

namespace tavio::genie {

std::string escape_place_value(std::string_view text) { return escape_element_text(text); }

std::string place_document_envelope(const PlaceDocumentValues& values) {
  // The namespace sits in an attribute: a quote in it must not end the attribute.
  const std::string xmlns = escape_xml(values.xmlns, XmlEscape::attribute);
  // The element spans lines of its own, indented to sit in the standard envelope.
  return wrap_envelope(fmt::format(
      "<WS_PR_PlaceDocument xmlns=\"{}\">\n"
      "                        <s44D_vT_Sender>{}</s44D_vT_Sender>\n"
      "                        <s44D_vT_Password>{}</s44D_vT_Password>\n"
      "                        <s44D_vConnectionID>{}</s44D_vConnectionID>\n"
      "                        <s44D_vT_Output>{}</s44D_vT_Output>\n"
      "                    </WS_PR_PlaceDocument>",
      xmlns, escape_place_value(values.sender), escape_place_value(values.password),
      escape_place_value(values.connection_id), escape_place_value(values.document_xml)));
}

std::expected<PlaceDocumentResponse, std::string> read_place_document_response(
    std::string_view payload) {
  auto doc = TAVIO_TRY(XmlDocument::parse(payload));
  return PlaceDocumentResponse{TAVIO_TRY(RecordReader(doc.root()).i32("s44D_vL_Error"))};
}

}  // namespace tavio::genie
