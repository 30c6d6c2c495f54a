#include "plugins/integrations/emis/models/session.h"

#include <nlohmann/json.hpp>

namespace tavio::emis {

nlohmann::ordered_json to_json(const EmisSession& session) {
  nlohmann::ordered_json out;
  out["sessionId"] = session.session_id;
  out["loginId"] = session.login_id;
  out["customerNumber"] = session.customer_number;
  out["productName"] = session.product_name;
  out["version"] = session.version;
  return out;
}

nlohmann::ordered_json to_json(const EmisResponse& response) {
  nlohmann::ordered_json out;
  out["xml"] = response.xml;
  out["outcome"] = response.outcome;
  return out;
}

}  // namespace tavio::emis
