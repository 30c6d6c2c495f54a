#pragma once
// Most operations open their parameters with the sender, the password and the session's
// connection ID, in that order.

#include <string>
#include <string_view>
#include <vector>

#include "plugins/integrations/genie/api/xml_writer.h"

namespace tavio::genie {

// `params` follow the three in the order the operation declares them.
RequestRecord session_request(std::string element, std::string_view xmlns, std::string_view sender,
                              std::string_view password, std::string_view connection_id,
                              std::vector<RequestParam> params = {});

}  // namespace tavio::genie
