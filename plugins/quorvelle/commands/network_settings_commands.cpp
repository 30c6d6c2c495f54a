#include "plugins/quorvelle/commands/network_settings_commands.h"

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "plugins/quorvelle/wifi/tcp_endpoint.h"
#include "shell/process_launcher.h"

namespace tavio::quorvelle {

namespace {

constexpr const char* kNetworkSettingsCommandsTarget = "quorvelle::commands";

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const auto end = std::min(text.find(separator, begin), text.size());
    parts.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) out.push_back(std::move(word));
  return out;
}

std::optional<std::vector<std::string>> command_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  auto command = words(value);
  if (command.empty()) {
    TAVIO_WARN(kNetworkSettingsCommandsTarget, "{} names no program; using the built-in one", name);
    return std::nullopt;
  }
  return command;
}

std::string system_error_text(const shell::ShellError& error) { return error.message(); }

}  // namespace

NetworkCheckSettings NetworkCheckSettings::builtin() {
  return {.targets = {"1.1.1.1:443", "8.8.8.8:443"}, .connect_timeout = std::chrono::seconds(3)};
}

NetworkCheckSettings NetworkCheckSettings::from_environment() {
  auto settings = builtin();
  if (const char* value = std::getenv("TAVIO_NETWORK_CHECK_TARGETS")) {
    auto targets = split(value, ',');
    bool valid = true;
    for (const auto& target : targets)
      valid = valid && wifi::parse_tcp_endpoint(target).has_value();
    if (valid) {
      settings.targets = std::move(targets);
    } else {
      TAVIO_WARN(kNetworkSettingsCommandsTarget,
                 "TAVIO_NETWORK_CHECK_TARGETS must list IP addresses with ports; using the "
                 "built-in targets");
    }
  }
  return settings;
}

boost::asio::awaitable<NetworkStatusDto> check_network(NetworkCheckSettings settings) {
  for (const auto& target : settings.targets) {
    auto connected = co_await wifi::connect_with_limit(target, settings.connect_timeout);
    if (connected) {
      boost::system::error_code ignored;
      connected->close(ignored);
      co_return NetworkStatusDto{true};
    }
  }
  co_return NetworkStatusDto{false};
}

SettingsPages SettingsPages::builtin() {
  return {.bluetooth = {"gnome-control-center", "bluetooth"},
          .network = {"gnome-control-center", "wifi"}};
}

SettingsPages SettingsPages::from_environment() {
  auto pages = builtin();
  if (auto command = command_from_environment("TAVIO_BLUETOOTH_SETTINGS_COMMAND")) {
    pages.bluetooth = std::move(*command);
  }
  if (auto command = command_from_environment("TAVIO_NETWORK_SETTINGS_COMMAND")) {
    pages.network = std::move(*command);
  }
  return pages;
}

std::expected<void, QuorvelleError> open_bluetooth_settings(shell::ProcessLauncher& launcher,
                                                            const SettingsPages& pages) {
  auto started = launcher.start_detached(pages.bluetooth);
  if (started) return {};
  const auto text = system_error_text(started.error());
  TAVIO_ERROR(kNetworkSettingsCommandsTarget, "[BLE] Failed to open Bluetooth settings: {}", text);
  return std::unexpected(QuorvelleError::internal("Failed to open Bluetooth settings: " + text));
}

std::expected<void, QuorvelleError> open_bluetooth_privacy_settings(
    shell::ProcessLauncher& launcher, const SettingsPages& pages) {
  TAVIO_INFO(kNetworkSettingsCommandsTarget,
             "[BLE] Windows: opening Bluetooth settings (no separate privacy panel)");
  return open_bluetooth_settings(launcher, pages);
}

std::expected<void, QuorvelleError> open_network_settings(shell::ProcessLauncher& launcher,
                                                          const SettingsPages& pages) {
  auto started = launcher.start_detached(pages.network);
  if (started) return {};
  TAVIO_ERROR(kNetworkSettingsCommandsTarget, "[NET] Failed to open Network settings: {}",
              system_error_text(started.error()));
  // The system's error stays in the log.
  return std::unexpected(QuorvelleError::internal("open_network_settings"));
}

}  // namespace tavio::quorvelle
