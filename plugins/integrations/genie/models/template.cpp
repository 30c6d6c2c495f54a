#include "plugins/integrations/genie/models/template.h"

#include "plugins/integrations/genie/api/xml_reader.h"
#include "plugins/integrations/genie/models/session_request.h"

namespace tavio::genie {

RequestRecord get_templates_request(std::string_view xmlns, std::string_view sender,
                                    std::string_view password, std::string_view connection_id) {
  return session_request("WS_PR_GetTemplates", xmlns, sender, password, connection_id);
}

std::expected<std::vector<std::string>, std::string> read_templates_document(std::string_view xml) {
  return read_root_records(xml, "name", element_text);
}

}  // namespace tavio::genie
