/*
 * Builds the Wi-Fi link's settings by starting from fixed defaults and letting four environment
 * variables each replace one field. Every variable is judged by itself, so a bad one costs a
 * warning and leaves its default, while the others still apply. The join timeout has no variable
 * and keeps its default. The environment is read anew at each call, and nothing is cached.
 */
#include "plugins/quorvelle/wifi/link_settings.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/log.h"
#include "plugins/quorvelle/wifi/tcp_endpoint.h"

namespace tavio::quorvelle::wifi {
namespace {

constexpr std::string_view kLinkSettingsTarget = "quorvelle::wifi::settings";

// A whole number of seconds from 1 to 3600, or nothing.
std::optional<int> parse_seconds(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "5s" parses as 5 but stops at the "s". Empty text and
  // numbers too large for an int come back as an error, and "-5" parses but fails the lower bound.
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 3600)
    return std::nullopt;
  return value;
}

}  // namespace

// The warnings in from_environment spell out 30, 120 and 30 seconds as literal text, so a default
// changed here has to be changed there too.
WifiLinkSettings WifiLinkSettings::builtin() {
  return {.device_tcp_address = "192.168.200.1:8475",
          .command_timeout = std::chrono::seconds(30),
          .join_timeout = std::chrono::seconds(20),
          .reply_wait_overall = std::chrono::seconds(120),
          .setup_link_wait = std::chrono::seconds(30)};
}

WifiLinkSettings WifiLinkSettings::from_environment() {
  auto settings = builtin();
  // Null means the variable is unset, which is silent. A variable set to an empty string does
  // reach the parser.
  if (const char* address = std::getenv("TAVIO_RECORDER_TCP_ADDRESS")) {
    if (parse_tcp_endpoint(address)) {
      // The text is stored as given; the parsed endpoint serves only as a check.
      settings.device_tcp_address = address;
    } else {
      TAVIO_WARN(kLinkSettingsTarget,
                 "TAVIO_RECORDER_TCP_ADDRESS is not an IP address and port; using {}",
                 settings.device_tcp_address);
    }
  }
  if (const char* seconds = std::getenv("TAVIO_WLAN_COMMAND_TIMEOUT_SECS")) {
    if (const auto value = parse_seconds(seconds)) {
      settings.command_timeout = std::chrono::seconds(*value);
    } else {
      TAVIO_WARN(kLinkSettingsTarget,
                 "TAVIO_WLAN_COMMAND_TIMEOUT_SECS must be 1 to 3600 seconds; using 30");
    }
  }
  if (const char* seconds = std::getenv("TAVIO_WIFI_REPLY_WAIT_SECS")) {
    if (const auto value = parse_seconds(seconds)) {
      settings.reply_wait_overall = std::chrono::seconds(*value);
    } else {
      TAVIO_WARN(kLinkSettingsTarget,
                 "TAVIO_WIFI_REPLY_WAIT_SECS must be 1 to 3600 seconds; using 120");
    }
  }
  if (const char* seconds = std::getenv("TAVIO_WIFI_SETUP_LINK_WAIT_SECS")) {
    if (const auto value = parse_seconds(seconds)) {
      settings.setup_link_wait = std::chrono::seconds(*value);
    } else {
      TAVIO_WARN(kLinkSettingsTarget,
                 "TAVIO_WIFI_SETUP_LINK_WAIT_SECS must be 1 to 3600 seconds; using 30");
    }
  }
  return settings;
}

}  // namespace tavio::quorvelle::wifi
