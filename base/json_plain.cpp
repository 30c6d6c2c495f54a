#include "base/json_plain.h"

namespace tavio::json {

nlohmann::json plain_json(const nlohmann::ordered_json& value) {
  return nlohmann::json::parse(
      value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace tavio::json
