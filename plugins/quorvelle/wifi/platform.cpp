#include "plugins/quorvelle/wifi/platform.h"

#include <algorithm>

#include "base/log.h"
#include "plugins/quorvelle/protocol/profile_file_name.h"
#include "plugins/quorvelle/wifi/link_record.h"
#include "runtime/runtime.h"

namespace tavio::quorvelle::wifi {
namespace {

using log::Level;
using platform::wlan::WlanFailure;

constexpr std::string_view kPlatformTarget = "quorvelle::wifi::platform";

QuorvelleError connection_failed(std::string message) {
  return QuorvelleError::with_text(QuorvelleError::Kind::WifiConnectionFailed, std::move(message));
}

// "add profile exit exit code: 1: <standard error>" for an unsuccessful end; the system's text
// (or "timed out") for a run that did not end on its own.
std::string failure_text(std::string_view step, const WlanFailure& failure) {
  if (failure.kind == WlanFailure::Kind::exit_status) {
    return std::string(step) + " exit " + failure.text + ": " + failure.error_output;
  }
  return std::string(step) + " failed: " + failure.text;
}

}  // namespace

boost::asio::awaitable<std::optional<WlanConnection>> read_current_ssid(
    const WifiPlatform& platform) {
  auto active = co_await platform.wlan->active_wifi_connection(platform.settings.command_timeout);
  if (!active) co_return std::nullopt;
  co_return std::move(*active);
}

AsyncResult<void> platform_join(const WifiPlatform& platform, std::string_view ssid,
                                std::string_view password, std::optional<std::string>& added) {
  TAVIO_LOG_FIELDS(Level::debug, kPlatformTarget, ({{"ssid", std::string(ssid)}}),
                   "joining WiFi network");
  // The connect step's deadline is fixed as the step starts.
  const auto join_limit =
      std::min(platform.settings.join_timeout, platform.settings.command_timeout);
  const bool join_limit_binds = platform.settings.join_timeout <= platform.settings.command_timeout;

  // Arguments are named before the co_await: g++ 12 destroys temporaries made inside one twice.
  std::string name = hotspot_profile_name(ssid);
  std::string network(ssid);
  auto uuid = co_await platform.wlan->add_hotspot_profile(std::move(name), std::move(network),
                                                          platform.settings.command_timeout);
  if (!uuid)
    co_return std::unexpected(connection_failed(failure_text("add profile", uuid.error())));
  added = *uuid;
  if (platform.record) co_await platform.record->add_hotspot(*uuid);

  std::optional<std::string> passphrase{std::string(password)};
  auto up = co_await platform.wlan->bring_up(*uuid, std::move(passphrase), join_limit);
  if (!up) {
    if (up.error().kind == WlanFailure::Kind::timed_out && join_limit_binds) {
      co_return std::unexpected(QuorvelleError::wifi_timeout("wifi_join"));
    }
    co_return std::unexpected(connection_failed(failure_text("connect", up.error())));
  }
  TAVIO_LOG_FIELDS(Level::debug, kPlatformTarget, ({{"ssid", std::string(ssid)}}),
                   "connect succeeded");
  co_return Result<void>();
}

AsyncResult<void> disconnect_platform(const WifiPlatform& platform,
                                      const std::optional<HotspotProfile>& profile) {
  TAVIO_DEBUG(kPlatformTarget, "disconnecting WiFi");
  if (!profile) co_return Result<void>();

  auto down = co_await platform.wlan->bring_down(profile->uuid, platform.settings.command_timeout);
  if (!down) {
    if (down.error().kind != WlanFailure::Kind::exit_status) {
      co_return std::unexpected(connection_failed("disconnect: " + down.error().text));
    }
    TAVIO_WARN(kPlatformTarget, "disconnect returned non-zero, continuing anyway");
  }

  TAVIO_LOG_FIELDS(Level::debug, kPlatformTarget, ({{"ssid", profile->ssid}}),
                   "removing WLAN profile");
  auto deleted =
      co_await platform.wlan->delete_profile(profile->uuid, platform.settings.command_timeout);
  if (deleted) {
    TAVIO_LOG_FIELDS(Level::debug, kPlatformTarget, ({{"ssid", profile->ssid}}),
                     "WLAN profile removed");
  } else if (deleted.error().kind == WlanFailure::Kind::exit_status) {
    TAVIO_LOG_FIELDS(Level::warn, kPlatformTarget, ({{"ssid", profile->ssid}}),
                     "WLAN profile delete returned non-zero (may not exist)");
  } else {
    TAVIO_LOG_FIELDS(Level::warn, kPlatformTarget,
                     ({{"ssid", profile->ssid}, {"error", deleted.error().text}}),
                     "failed to delete WLAN profile");
  }
  co_return Result<void>();
}

AsyncResult<void> reconnect_platform(const WifiPlatform& platform,
                                     const WlanConnection& connection) {
  std::optional<std::string> no_passphrase;
  auto up = co_await platform.wlan->bring_up(connection.uuid, std::move(no_passphrase),
                                             platform.settings.command_timeout);
  if (up) co_return Result<void>();
  if (up.error().kind == WlanFailure::Kind::exit_status) {
    co_return std::unexpected(connection_failed("reconnect to known network failed"));
  }
  co_return std::unexpected(connection_failed("reconnect failed: " + up.error().text));
}

boost::asio::awaitable<void> wlan_profile_delete(WifiPlatform platform, std::string uuid) {
  auto deleted = co_await platform.wlan->delete_profile(uuid, platform.settings.command_timeout);
  if (!deleted && deleted.error().kind == WlanFailure::Kind::timed_out) {
    TAVIO_WARN(kPlatformTarget, "WLAN profile delete timed out");
  }
}

void spawn_wlan_profile_delete(const WifiPlatform& platform, std::string uuid) {
  runtime::Runtime* rt = runtime::Runtime::current();
  if (rt == nullptr) return;
  rt->spawn_detached(wlan_profile_delete(platform, std::move(uuid)), "wlan_profile_delete");
}

std::string hotspot_profile_name(std::string_view ssid) {
  return "tavio-hotspot-" + protocol::sanitize_profile_file_name(ssid);
}

}  // namespace tavio::quorvelle::wifi
