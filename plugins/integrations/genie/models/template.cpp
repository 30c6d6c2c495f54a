#include "plugins/integrations/genie/models/template.h"

#include "base/try.h"
#include "plugins/integrations/genie/api/xml_reader.h"
#include "plugins/integrations/genie/models/session_request.h"

namespace tavio::genie {

RequestRecord get_templates_request(std::string_view xmlns, std::string_view sender,
                                    std::string_view password, std::string_view connection_id) {
  return session_request("WS_PR_GetTemplates", xmlns, sender, password, connection_id);
}

std::expected<std::vector<std::string>, std::string> read_templates_document(std::string_view xml) {
  auto doc = TAVIO_TRY(XmlDocument::parse(xml));
  auto elements = TAVIO_TRY(RecordReader(doc.root()).list("name"));
  std::vector<std::string> out;
  for (auto element : elements) out.push_back(TAVIO_TRY(element_text(element)));
  return out;
}

}  // namespace tavio::genie
