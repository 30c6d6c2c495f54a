#pragma once
// The Wi-Fi link to the recorder's hotspot: the join that records the network the computer was
// on, adds and brings up the hotspot's profile and proves the data endpoint answers; the
// disconnect that brings the hotspot connection down and deletes its profile; and the restore
// that brings the recorded network back.
//
// The link state is shared by every copy of a WifiConnection (the set-up's, the downloader's,
// the teardown's) behind one asynchronous mutex, which is held only while fields are read or
// written, never across a run of the Wi-Fi tool. There is no single-flight guard: each caller
// works on a link only it uses at that moment.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "plugins/quorvelle/wifi/platform.h"
#include "plugins/quorvelle/wifi/probe.h"
#include "runtime/async_mutex.h"

namespace tavio::quorvelle::wifi {

struct WifiConnectionState {
  // The network the computer was on when the last join started; written only by the join.
  std::optional<std::string> original_ssid;
  // The joined hotspot; set by a verified join, cleared by a successful disconnect.
  std::optional<std::string> hotspot_ssid;
  bool connected = false;
  // The profiles behind them: the user's own to bring back, and the one the join added.
  std::optional<std::string> original_uuid;
  std::optional<std::string> hotspot_uuid;
  friend bool operator==(const WifiConnectionState&, const WifiConnectionState&) = default;
};

class WifiConnection {
 public:
  // A new link with an empty state.
  explicit WifiConnection(WifiPlatform platform);

  // Not connected: nothing runs. Otherwise the hotspot connection is brought down and its
  // profile deleted; a failure to run the bring-down leaves the state exactly as it was.
  AsyncResult<void> disconnect() const;
  // Brings back the network recorded by the last join, if any; a failure is a warning ("the
  // system may reconnect on its own"). The recorded network stays recorded. The end of the
  // link's teardown: the platform's record is finished then (see LinkRecord::link_ended).
  boost::asio::awaitable<void> restore_original() const;

  boost::asio::awaitable<WifiConnectionState> snapshot() const;
  const std::shared_ptr<runtime::AsyncMutex<WifiConnectionState>>& state() const { return state_; }
  const WifiPlatform& platform() const { return platform_; }

 private:
  WifiPlatform platform_;
  std::shared_ptr<runtime::AsyncMutex<WifiConnectionState>> state_;
};

// Joins the hotspot `ssid` with the pass phrase `password`, which goes to the Wi-Fi layer only
// for bringing the profile up. After a failed profile step the profile (if it was added) is
// deleted in the background; after a failed probe the hotspot is brought down and its profile
// deleted before the probe's failure is returned.
AsyncResult<void> join_hotspot(WifiConnection link, std::string ssid, std::string password,
                               HotspotShutdown hotspot_shutdown, ProbeTiming probe = {});

}  // namespace tavio::quorvelle::wifi
