#pragma once
// The custom title bar's window commands: the system menu as a popup at the pointer, the snap
// layout shortcut, and collapsing the window into a right-hand sidebar and back.

#include <memory>

#include "app/ipc/system_commands.h"
#include "app/utils/synthetic_keyboard.h"

namespace tavio::app {

class WindowChromeService final : public WindowChrome {
 public:
  explicit WindowChromeService(std::shared_ptr<SyntheticKeyboard> keyboard);

  Done show_window_system_menu(SystemMenuLabels labels, CommandContext ctx) override;
  Done show_window_snap_overlay() override;
  bool collapse_window(CommandContext ctx) override;
  bool expand_window(CommandContext ctx) override;

 private:
  std::shared_ptr<SyntheticKeyboard> keyboard_;
};

}  // namespace tavio::app
