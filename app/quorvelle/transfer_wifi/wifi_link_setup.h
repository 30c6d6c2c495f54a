#pragma once
// Bringing the program's one Wi-Fi link up over the recorder's live Bluetooth LE link, for the
// "wifi_setup" command: the device manager hands out the link, the device side joins the
// recorder's hotspot, and the set-up installs its downloader only when no later set-up or
// teardown began meanwhile. The UI hears "wifi:setup_started", then "wifi:connected" or
// "wifi:setup_failed". The hotspot's pass phrase stays inside the device side.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>

#include "app/quorvelle/bulk_sync_error.h"
#include "app/quorvelle/transfer_wifi/wifi_transfer_manager.h"
#include "plugins/quorvelle/wifi/link_record.h"
#include "plugins/quorvelle/wifi/platform.h"
#include "shell/app_handle.h"

namespace tavio::quorvelle {
class SyncManager;
}

namespace tavio::app {

// The device side of a set-up: the hotspot joined and its data connection open, over the link;
// the join keeps its record of what to undo in the given LinkRecord (none: not kept).
using WifiDeviceSetup =
    std::function<tavio::quorvelle::wifi::AsyncResult<tavio::quorvelle::wifi::WifiSetupOutcome>(
        std::shared_ptr<tavio::quorvelle::SyncManager>,
        std::shared_ptr<tavio::quorvelle::wifi::LinkRecord>)>;

struct WifiLinkSetupOptions {
  // The longest wait for the device manager to hand out the live link.
  runtime::Duration link_wait = std::chrono::seconds(30);
  WifiDeviceSetup device_setup;
};

// The program's options: run_wifi_setup on the platform's Wi-Fi layer, with the settings (and
// the link wait) that the environment gives.
WifiLinkSetupOptions wifi_link_setup_from_environment();

// The program's record of its Wi-Fi link (`Tavio_data/quorvelle/wifi-link.json` in the local
// data folder), managed for the set-ups; a teardown the last run did not finish is finished now,
// in the background. Nothing when there is no local data folder.
void set_up_wifi_link_record(const shell::AppHandle& app);

// On success the installed link's SwitchedRequest, left undecided: the caller arms it only when
// it moves a Bluetooth LE download that is fetching to the link. Otherwise DeviceNotConnected (no
// device plugin), Ble (the device manager refused, or did not answer within the wait), or
// Transfer (the link cannot be used, the device side failed, or "WiFi setup cancelled" when a
// later set-up or a teardown overtook this one).
boost::asio::awaitable<std::expected<std::shared_ptr<tavio::quorvelle::wifi::SwitchedRequest>,
                                     quorvelle::BulkSyncError>>
setup_wifi_link(shell::AppHandle app, WifiTransferManager manager, WifiLinkSetupOptions options);

}  // namespace tavio::app
