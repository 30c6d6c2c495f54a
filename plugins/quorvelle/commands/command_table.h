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

// The body of a command whose device work is not built yet: rejects with Internal
// "<name>: not available yet" (code QUORVELLE_INTERNAL).
boost::asio::awaitable<CommandOutcome> not_available_yet(DeviceCall& call);

}  // namespace tavio::quorvelle
