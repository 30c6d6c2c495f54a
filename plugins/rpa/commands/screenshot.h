#pragma once
// "screenshot", "zoom" and "get_capabilities": the primary monitor as PNG in Base64, a
// full-resolution cut-out of a fresh capture, and the monitor's size and scale factor.

#include <boost/asio/awaitable.hpp>

#include "shell/call.h"

namespace tavio::rpa {

boost::asio::awaitable<void> screenshot_command(shell::Call call);
boost::asio::awaitable<void> zoom_command(shell::Call call);
boost::asio::awaitable<void> get_capabilities_command(shell::Call call);

}  // namespace tavio::rpa
