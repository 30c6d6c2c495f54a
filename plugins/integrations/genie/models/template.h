#pragma once
// Letter templates: the request and the output document of names.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/integrations/genie/api/xml_writer.h"

namespace tavio::genie {

RequestRecord get_templates_request(std::string_view xmlns, std::string_view sender,
                                    std::string_view password, std::string_view connection_id);

// The texts of the root's `name` children, in document order; the error text is the reader's.
std::expected<std::vector<std::string>, std::string> read_templates_document(std::string_view xml);

}  // namespace tavio::genie
