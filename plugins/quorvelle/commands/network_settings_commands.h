#pragma once
// Whether this computer reaches the internet (a bare TCP connection to well-known addresses,
// nothing sent), and the openers of the desktop's Bluetooth and Wi-Fi settings pages.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <vector>

#include "plugins/quorvelle/dto/command_records.h"
#include "plugins/quorvelle/error/quorvelle_error.h"
#include "runtime/clock.h"

namespace tavio::shell {
class ProcessLauncher;
}

namespace tavio::quorvelle {

struct NetworkCheckSettings {
  // "address:port" IP literals (IPv6 in brackets), tried in order; never a name to look up.
  // TAVIO_NETWORK_CHECK_TARGETS (comma-separated) replaces them.
  std::vector<std::string> targets;
  runtime::Duration connect_timeout{};

  static NetworkCheckSettings builtin();
  // A list with an entry that is not an address and port is passed over with a warning.
  static NetworkCheckSettings from_environment();
};

// Connected once any target accepts a connection, which is closed at once; never fails.
boost::asio::awaitable<NetworkStatusDto> check_network(NetworkCheckSettings settings);

struct SettingsPages {
  // Program and arguments, started without a shell. TAVIO_BLUETOOTH_SETTINGS_COMMAND and
  // TAVIO_NETWORK_SETTINGS_COMMAND (words separated by blanks) replace them.
  std::vector<std::string> bluetooth;
  std::vector<std::string> network;

  static SettingsPages builtin();
  static SettingsPages from_environment();
};

// Each starts the page's program and returns without waiting for it.
std::expected<void, QuorvelleError> open_bluetooth_settings(shell::ProcessLauncher& launcher,
                                                            const SettingsPages& pages);
// There is no page of its own: the Bluetooth page.
std::expected<void, QuorvelleError> open_bluetooth_privacy_settings(
    shell::ProcessLauncher& launcher, const SettingsPages& pages);
std::expected<void, QuorvelleError> open_network_settings(shell::ProcessLauncher& launcher,
                                                          const SettingsPages& pages);

}  // namespace tavio::quorvelle
