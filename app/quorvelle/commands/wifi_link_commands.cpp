#include "app/quorvelle/commands/wifi_link_commands.h"

#include "app/ipc/command_answers.h"

namespace tavio::app::quorvelle {

// Not built yet: the same answer as without the service.
WifiLinkCommands::Done WifiLinkCommands::wifi_setup(CommandContext) {
  co_return std::unexpected(
      nlohmann::json(detail::unavailable("Device integration")));
}

WifiLinkCommands::Value WifiLinkCommands::wifi_status(CommandContext) {
  co_return std::unexpected(
      nlohmann::json(detail::unavailable("Device integration")));
}

WifiLinkCommands::Done WifiLinkCommands::wifi_teardown(CommandContext) {
  co_return std::unexpected(
      nlohmann::json(detail::unavailable("Device integration")));
}

} // namespace tavio::app::quorvelle
