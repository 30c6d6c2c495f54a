#pragma once
// Where the recorder's data endpoint is and how long the computer's Wi-Fi tool may take. The
// endpoint is the recorder's own address on its hotspot; tests point it at a loopback listener.

#include <string>

#include "runtime/clock.h"

namespace tavio::quorvelle::wifi {

struct WifiLinkSettings {
  // "host:port", an IP address (IPv6 in brackets) and a port; TAVIO_RECORDER_TCP_ADDRESS
  // replaces it.
  std::string device_tcp_address;
  // Every run of the Wi-Fi tool (reading the active network, adding, bringing up or down and
  // deleting a profile); TAVIO_WLAN_COMMAND_TIMEOUT_SECS (1 to 3600) replaces it.
  runtime::Duration command_timeout{};
  // Bringing the hotspot profile up, from the moment the step starts.
  runtime::Duration join_timeout{};
  // The longest wait for one reply of the recorder over Bluetooth LE, however many unrelated
  // notifications keep arriving meanwhile; TAVIO_WIFI_REPLY_WAIT_SECS (1 to 3600) replaces it.
  runtime::Duration reply_wait_overall{};
  // How long the application's Wi-Fi set-up waits for the device manager to hand out the live
  // Bluetooth LE link; TAVIO_WIFI_SETUP_LINK_WAIT_SECS (1 to 3600) replaces it.
  runtime::Duration setup_link_wait{};

  static WifiLinkSettings builtin();
  // The built-in values with the environment's replacements; a value that does not parse is
  // passed over with a warning.
  static WifiLinkSettings from_environment();
};

}  // namespace tavio::quorvelle::wifi
