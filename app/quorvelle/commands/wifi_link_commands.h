#pragma once
// "wifi_setup", "wifi_status" and "wifi_teardown": the UI's hold on the one
// Wi-Fi link to the recorder's hotspot that the program's WifiTransferManager
// keeps.

#include "app/ipc/device_integration_commands.h"

namespace tavio::app::quorvelle {

class WifiLinkCommands {
public:
  using Done = DeviceIntegrationCommands::Done;
  using Value = DeviceIntegrationCommands::Value;

  Done wifi_setup(CommandContext ctx);
  Value wifi_status(CommandContext ctx);
  Done wifi_teardown(CommandContext ctx);
};

} // namespace tavio::app::quorvelle
