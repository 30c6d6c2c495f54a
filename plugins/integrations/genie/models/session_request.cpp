#include "plugins/integrations/genie/models/session_request.h"

namespace tavio::genie {

RequestRecord session_request(std::string element, std::string_view xmlns, std::string_view sender,
                              std::string_view password, std::string_view connection_id,
                              std::vector<RequestParam> params) {
  RequestRecord out{std::move(element), std::string(xmlns), {}};
  out.params.reserve(3 + params.size());
  out.params.push_back({"s44D_vT_Sender", std::string(sender)});
  out.params.push_back({"s44D_vT_Password", std::string(password)});
  out.params.push_back({"s44D_vConnectionID", std::string(connection_id)});
  for (auto& param : params) out.params.push_back(std::move(param));
  return out;
}

}  // namespace tavio::genie
