#pragma once
// Bringing up the Wi-Fi road over the recorder's Bluetooth LE link: its Wi-Fi radio on
// ("APP&WIFIO"), the hotspot's name and pass phrase ("APP&WIFI"), a short poll until the hotspot
// broadcasts ("APP&WIFIS"), the computer's join of the hotspot, and the connection of the data
// client. A watcher notices the recorder closing its hotspot ("MCU&WIFIC") during the join.
//
// Once "APP&WIFIO" has gone out, a set-up that fails, or that its caller drops, is rolled back:
// the hotspot connection is brought down and its profile deleted, the previous network is
// brought back, and the recorder is told to close its Wi-Fi ("APP&WIFIC"). A dropped set-up rolls
// back in a detached task of its own, bounded in time. The pass phrase goes only to the join.

#include <memory>

#include "plugins/quorvelle/wifi/probe.h"
#include "plugins/quorvelle/wifi/session/wifi_downloader.h"

namespace tavio::quorvelle {
class SyncManager;
}

namespace tavio::quorvelle::wifi {

struct WifiSetupTiming {
  // Without any notification for this long a reply wait ends; the overall limit of a wait is the
  // platform's `reply_wait_overall`.
  runtime::Duration reply_silence = std::chrono::seconds(30);
  // The readiness poll: how long in all, and how long each read waits before asking again.
  runtime::Duration hotspot_poll = std::chrono::seconds(10);
  runtime::Duration hotspot_poll_read = std::chrono::seconds(1);
  // The background rollback of a set-up its caller dropped.
  runtime::Duration abandoned_rollback = std::chrono::seconds(120);
  ProbeTiming probe{};
  TcpClientLimits tcp{};
};

// The joined hotspot and the connected data client, or the failure: the transport's own error
// when the feed cannot be opened or a command cannot be sent, otherwise WifiSetupFailed with the
// step ("wifi_on", "wifi_info", "join_hotspot", "tcp_connect") and the reason.
AsyncResult<WifiSetupOutcome> run_wifi_setup(std::shared_ptr<SyncManager> manager,
                                             WifiPlatform platform, WifiSetupTiming timing = {});

}  // namespace tavio::quorvelle::wifi
