#include "plugins/rpa/types/element_info.h"

#include <nlohmann/json.hpp>

namespace tavio::rpa {

nlohmann::ordered_json serialize(const BoundingRect& rect) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["x"] = rect.x;
  out["y"] = rect.y;
  out["width"] = rect.width;
  out["height"] = rect.height;
  return out;
}

nlohmann::ordered_json serialize(const ElementInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["role"] = info.role;
  out["name"] = info.name;
  if (info.automation_id) out["automationId"] = *info.automation_id;
  if (info.class_name) out["className"] = *info.class_name;
  out["boundingRect"] = serialize(info.bounding_rect);
  out["isEnabled"] = info.is_enabled;
  out["hasKeyboardFocus"] = info.has_keyboard_focus;
  return out;
}

nlohmann::ordered_json serialize(const FoundElement& found) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["handle"] = found.handle;
  out["info"] = serialize(found.info);
  return out;
}

}  // namespace tavio::rpa
