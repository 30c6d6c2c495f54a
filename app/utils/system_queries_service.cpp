#include "app/utils/system_queries_service.h"

#include "base/log.h"

namespace tavio::app {

SystemQueriesService::SystemQueriesService(std::unique_ptr<KeyboardLayoutSource> layouts)
    : layouts_(std::move(layouts)) {}

std::expected<KeyboardLayoutResult, std::string> SystemQueriesService::get_keyboard_layout() {
  auto name = layouts_->active_layout();
  if (!name) return std::unexpected("GetKeyboardLayoutNameW failed: " + name.error());
  return KeyboardLayoutResult{*name};
}

bool SystemQueriesService::check_accessibility_permission(CommandContext) {
  TAVIO_DEBUG("app::ipc::permissions", "check_accessibility_permission: true");
  return true;
}

bool SystemQueriesService::request_accessibility_permission(CommandContext) {
  TAVIO_DEBUG("app::ipc::permissions", "request_accessibility_permission: true");
  return true;
}

}  // namespace tavio::app
