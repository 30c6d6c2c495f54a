#include "plugins/rpa/types/records_json.h"

#include <nlohmann/json.hpp>

namespace tavio::rpa {

nlohmann::ordered_json serialize(const CursorPosition& position) {
  nlohmann::ordered_json out;
  out["x"] = position.x;
  out["y"] = position.y;
  return out;
}

nlohmann::ordered_json serialize(const SystemInfo& info) {
  nlohmann::ordered_json out;
  out["platformSystem"] = info.platform_system;
  out["screenWidth"] = info.screen_width;
  out["screenHeight"] = info.screen_height;
  out["scaleFactor"] = info.scale_factor;
  return out;
}

nlohmann::ordered_json serialize(const ScreenshotResult& shot) {
  nlohmann::ordered_json out;
  out["base64Png"] = shot.base64_png;
  out["width"] = shot.width;
  out["height"] = shot.height;
  out["scaleFactor"] = shot.scale_factor;
  return out;
}

nlohmann::ordered_json serialize(const WindowInfo& window) {
  nlohmann::ordered_json out;
  out["handle"] = window.handle;
  out["title"] = window.title;
  if (window.class_name) out["className"] = *window.class_name;
  out["processId"] = window.process_id;
  if (window.process_name) out["processName"] = *window.process_name;
  out["isVisible"] = window.is_visible;
  out["boundingRect"] = serialize(window.bounding_rect);
  return out;
}

nlohmann::ordered_json serialize(const WindowCapability& capability) {
  nlohmann::ordered_json out;
  out["canInteract"] = capability.can_interact;
  out["accessibilityGranted"] = capability.accessibility_granted;
  out["currentProcessElevated"] = capability.current_process_elevated;
  out["targetProcessElevated"] = capability.target_process_elevated;
  out["targetPid"] = capability.target_pid;
  if (capability.reason) out["reason"] = *capability.reason;
  return out;
}

}  // namespace tavio::rpa
