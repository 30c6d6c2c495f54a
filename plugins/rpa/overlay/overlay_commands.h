#pragma once
// The overlay commands: "overlay_hide" and "overlay_set_enabled" answer at once on the thread
// that delivers the call; entering and leaving agent mode run as tasks.

#include <boost/asio/awaitable.hpp>

#include "shell/call.h"

namespace tavio::rpa {

void overlay_hide_handler(shell::Call call);
void overlay_set_enabled_handler(shell::Call call);
boost::asio::awaitable<void> overlay_enter_agent_mode_command(shell::Call call);
boost::asio::awaitable<void> overlay_exit_agent_mode_command(shell::Call call);

}  // namespace tavio::rpa
