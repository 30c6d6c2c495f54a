#pragma once
// "list_windows", "focus_window" and "check_window_capability": the desktop's top-level
// windows, bringing one to the front, and whether the program may drive it.

#include <boost/asio/awaitable.hpp>

#include "shell/call.h"

namespace tavio::rpa {

boost::asio::awaitable<void> list_windows_command(shell::Call call);
boost::asio::awaitable<void> focus_window_command(shell::Call call);
boost::asio::awaitable<void> check_window_capability_command(shell::Call call);

}  // namespace tavio::rpa
