#pragma once
// The system queries and the window chrome the dispatcher routes to (keyboard layout,
// accessibility answers; system menu, snap layouts, collapse and expand). Their subsystem
// implements both.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "app/ipc/command_context.h"
#include "app/ipc/system_records.h"
#include "app/ipc/window_records.h"

namespace tavio::app {

class SystemQueries {
 public:
  virtual ~SystemQueries() = default;
  virtual std::expected<KeyboardLayoutResult, std::string> get_keyboard_layout() = 0;
  virtual bool check_accessibility_permission(CommandContext ctx) = 0;
  virtual bool request_accessibility_permission(CommandContext ctx) = 0;
};

class WindowChrome {
 public:
  using Done = boost::asio::awaitable<std::expected<void, std::string>>;

  virtual ~WindowChrome() = default;
  // Null once the menu closed; a failure text rejects the call.
  virtual Done show_window_system_menu(SystemMenuLabels labels, CommandContext ctx) = 0;
  virtual Done show_window_snap_overlay() = 0;
  // True when every step of the change succeeded.
  virtual bool collapse_window(CommandContext ctx) = 0;
  virtual bool expand_window(CommandContext ctx) = 0;
};

}  // namespace tavio::app
