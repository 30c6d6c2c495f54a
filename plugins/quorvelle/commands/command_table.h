#pragma once
// The plugin's 26 commands: one entry per IPC name, matched exactly (case-sensitive) by the
// shell. A body lives in the file of its group (connection_commands, device_bodies, …); adding
// a command's body means pointing its entry at it in command_table.cpp. Every command that
// reaches the recorder keeps the device call line (device_call_line.h); those that only read the
// published state or never touch the recorder answer at once.

#include <boost/asio/awaitable.hpp>
#include <span>
#include <string_view>

#include "plugins/quorvelle/commands/device_call.h"

namespace tavio::quorvelle {

using CommandBody = boost::asio::awaitable<CommandOutcome> (*)(DeviceCall&);

enum class CallOrder { in_line, at_once };

struct DeviceCommand {
  std::string_view name;
  CommandBody body;
  CallOrder order = CallOrder::in_line;
};

std::span<const DeviceCommand> device_commands();

}  // namespace tavio::quorvelle
