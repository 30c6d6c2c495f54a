#pragma once
// The system queries the command surface routes here: the keyboard layout and the two
// accessibility answers.

#include <memory>

#include "app/ipc/system_commands.h"
#include "app/utils/keyboard_layout.h"

namespace tavio::app {

class SystemQueriesService final : public SystemQueries {
 public:
  explicit SystemQueriesService(std::unique_ptr<KeyboardLayoutSource> layouts);

  std::expected<KeyboardLayoutResult, std::string> get_keyboard_layout() override;
  bool check_accessibility_permission(CommandContext ctx) override;
  bool request_accessibility_permission(CommandContext ctx) override;

 private:
  std::unique_ptr<KeyboardLayoutSource> layouts_;
};

}  // namespace tavio::app
