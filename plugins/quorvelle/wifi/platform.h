#pragma once
// The computer's side of the Wi-Fi link, on the platform's Wi-Fi layer: the network it is on,
// adding and bringing up the hotspot's profile, bringing it down and deleting it, and going back
// to a user's own profile. Hotspot profiles are reached only by the UUID recorded when they were
// added, so "disconnect" brings down the hotspot connection alone and a user's saved profile of
// the same network name is never touched. Every run of the tool is time-limited.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wlan/wlan.h"
#include "plugins/quorvelle/wifi/link_settings.h"
#include "plugins/quorvelle/wifi/tcp_client.h"

namespace tavio::quorvelle::wifi {

class LinkRecord;

// The Wi-Fi layer with the settings its runs keep to, and the record of what a join must undo
// (none: nothing outlives the program's own memory).
struct WifiPlatform {
  std::shared_ptr<platform::wlan::Wlan> wlan;
  WifiLinkSettings settings;
  std::shared_ptr<LinkRecord> record = nullptr;
};

using platform::wlan::WlanConnection;

// A profile the program added: what it joins (for the logs) and its UUID.
struct HotspotProfile {
  std::string ssid;
  std::string uuid;
  friend bool operator==(const HotspotProfile&, const HotspotProfile&) = default;
};

// The network the computer is on, or none (also when it cannot be read).
boost::asio::awaitable<std::optional<WlanConnection>> read_current_ssid(
    const WifiPlatform& platform);

// Adds the hotspot's profile and brings it up with the pass phrase. `added` receives the new
// profile's UUID as soon as it exists, so that a failure after the add can still remove it; the
// platform's record has it before the profile is brought up.
AsyncResult<void> platform_join(const WifiPlatform& platform, std::string_view ssid,
                                std::string_view password, std::optional<std::string>& added);

// Brings the hotspot connection down and deletes its profile. Fails only when the tool cannot be
// run (or is stopped at its limit) for the bring-down; the deletion's failures are warnings.
// Without a profile there is nothing of the program's to bring down.
AsyncResult<void> disconnect_platform(const WifiPlatform& platform,
                                      const std::optional<HotspotProfile>& profile);

// Brings a user's own profile back up (its saved secrets apply).
AsyncResult<void> reconnect_platform(const WifiPlatform& platform,
                                     const WlanConnection& connection);

// Deletes a profile the program added; nothing is reported (a run stopped at its limit is
// logged as a warning).
boost::asio::awaitable<void> wlan_profile_delete(WifiPlatform platform, std::string uuid);
// The same as a detached task on the current run time; returns at once.
void spawn_wlan_profile_delete(const WifiPlatform& platform, std::string uuid);

// "tavio-hotspot-" and the network name with every character but ASCII letters, digits and "-"
// replaced by "_": recognisable as the program's own, and unable to hold anything a tool could
// misread.
std::string hotspot_profile_name(std::string_view ssid);

}  // namespace tavio::quorvelle::wifi
