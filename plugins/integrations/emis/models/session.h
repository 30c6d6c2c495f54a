#pragma once
// What the EMIS login returned, and what EMIS answers a request with.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tavio::emis {

struct EmisSession {
  std::string session_id;
  std::string login_id;
  std::string customer_number;
  std::string product_name;
  std::string version;
  bool operator==(const EmisSession&) const = default;
};

struct EmisResponse {
  std::string xml;
  std::int32_t outcome = 0;  // EMIS's own code; the plugin treats none as a failure
  bool operator==(const EmisResponse&) const = default;
};

// {"sessionId", "loginId", "customerNumber", "productName", "version"} and {"xml", "outcome"},
// in that order.
nlohmann::ordered_json to_json(const EmisSession& session);
nlohmann::ordered_json to_json(const EmisResponse& response);

}  // namespace tavio::emis
