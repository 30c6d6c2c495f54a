#pragma once
// "wifi_setup", "wifi_status" and "wifi_teardown": the UI's hold on the one Wi-Fi link to the
// recorder's hotspot that the program's WifiTransferManager keeps. A set-up that brings the link
// up while a bulk download fetches over Bluetooth LE tells that download to re-select, so it
// moves to the new link.

#include "app/ipc/device_integration_commands.h"
#include "app/quorvelle/transfer_wifi/wifi_link_setup.h"

namespace tavio::app::quorvelle {

class WifiLinkCommands {
 public:
  using Done = DeviceIntegrationCommands::Done;
  using Value = DeviceIntegrationCommands::Value;

  explicit WifiLinkCommands(WifiLinkSetupOptions setup) : setup_(std::move(setup)) {}

  Done wifi_setup(CommandContext ctx);
  // {"status": 2} while the slot holds the link's downloader, else {"status": 0}.
  Value wifi_status(CommandContext ctx);
  Done wifi_teardown(CommandContext ctx);

 private:
  WifiLinkSetupOptions setup_;
};

}  // namespace tavio::app::quorvelle
