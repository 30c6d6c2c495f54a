// The device plugin's headers name `quorvelle::` from inside tavio::app: they come first.
#include "plugins/quorvelle/quorvelle_manager.h"
#include "plugins/quorvelle/usb/volume_channel.h"
// (separate block: the order above matters)
#include <utility>

#include "app/quorvelle/auto_bulk_sync/auto_bulk_sync_setup.h"
#include "app/quorvelle/auto_bulk_sync/reconcile.h"
#include "app/quorvelle/auto_bulk_sync/usb_check.h"
#include "base/log.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {

namespace {

constexpr const char* kSetupTarget = "app::quorvelle::auto_bulk_sync";

boost::asio::awaitable<void> reconcile_in_app(shell::AppHandle app,
                                              std::shared_ptr<AutoBulkSyncManager> manager) {
  const auto seams = app_reconcile_seams(std::move(app));
  co_await reconcile(*manager, seams);
}

}  // namespace

WatchLoopSteps app_watch_steps(shell::AppHandle app, std::shared_ptr<AutoBulkSyncManager> manager) {
  WatchLoopSteps steps;
  steps.usb_check = [app] { return usb_check(app); };
  steps.reconcile = [app, manager] { return reconcile_in_app(app, manager); };
  return steps;
}

void setup_auto_bulk_sync(std::shared_ptr<AutoBulkSyncManager> manager,
                          const shell::AppHandle& app) {
  auto device = app.try_state<tavio::quorvelle::QuorvelleManager>();
  if (!device) {
    TAVIO_WARN(kSetupTarget,
               "[auto_bulk_sync] QuorvelleManager not available \u2014 skipping setup");
    return;
  }
  auto usb = app.try_state<tavio::quorvelle::UsbVolumeManager>();
  if (!usb) {
    TAVIO_WARN(kSetupTarget,
               "[auto_bulk_sync] UsbVolumeManager not available \u2014 skipping setup");
    return;
  }
  // Copies keep the versions their sources have seen, so what was published while the program
  // started ends the first idle wait at once.
  DeviceStateReceiver device_rx = device->watch_state().receiver();
  UsbVolumeReceiver usb_rx = usb->channel().new_receiver();
  auto steps = app_watch_steps(app, manager);
  app.runtime().spawn_detached(
      run_watch_loop(std::move(manager), std::move(device_rx), std::move(usb_rx), std::move(steps)),
      "auto bulk sync");
  TAVIO_INFO(kSetupTarget, "[auto_bulk_sync] Background reconciler started");
}

}  // namespace tavio::app::quorvelle
