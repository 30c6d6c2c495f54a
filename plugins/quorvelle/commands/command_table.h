#pragma once
// The plugin's 26 commands: one entry per IPC name, matched exactly (case-sensitive) by the
// shell. A body lives in the file of its group (connection_commands, device_bodies, …); adding
// a command's body means pointing its entry at it in command_table.cpp.

#include <boost/asio/awaitable.hpp>
#include <span>
#include <string_view>

#include "plugins/quorvelle/commands/device_call.h"

namespace tavio::quorvelle {

using CommandBody = boost::asio::awaitable<CommandOutcome> (*)(DeviceCall&);

struct DeviceCommand {
  std::string_view name;
  CommandBody body;
};

std::span<const DeviceCommand> device_commands();

}  // namespace tavio::quorvelle
