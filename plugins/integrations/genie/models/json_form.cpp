/*
 * Turns an optional into its JSON value or null, so callers can assign a key without testing
 * first.
 */
#include "plugins/integrations/genie/models/json_form.h"

namespace tavio::genie {

nlohmann::ordered_json or_null(const std::optional<std::string>& value) {
  if (!value) return nullptr;
  return *value;
}

nlohmann::ordered_json or_null(const std::optional<std::int32_t>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace tavio::genie
