#include "app/quorvelle/auto_bulk_sync/watch_loop.h"

#include <utility>

#include "base/log.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace tavio::app::quorvelle {

namespace {

constexpr const char* kLoopTarget = "app::quorvelle::auto_bulk_sync";

using tavio::quorvelle::DeviceRecordingState;

enum class Settled { quiet, channel_closed };

// Restarts the quiet period at every event; ends after one without any, or at a closed channel
// (which the next idle wait then reports).
boost::asio::awaitable<Settled> settle(AutoBulkSyncManager& manager, DeviceStateReceiver& device,
                                       UsbVolumeReceiver& usb) {
  for (;;) {
    auto event = co_await runtime::select(manager.wake.notified(), runtime::on(device),
                                          runtime::on(usb), runtime::after(kAutoBulkSyncSettle));
    switch (event.index()) {
      case 0:
        break;
      case 1:
        if (!std::get<1>(event)) co_return Settled::channel_closed;
        co_await observe_device_state(manager, device);
        break;
      case 2:
        if (!std::get<2>(event)) co_return Settled::channel_closed;
        (void)usb.borrow_and_update();
        break;
      default:
        co_return Settled::quiet;
    }
  }
}

}  // namespace

boost::asio::awaitable<void> observe_device_state(AutoBulkSyncManager& manager,
                                                  DeviceStateReceiver& device) {
  const auto state = device.borrow_and_update();
  if (state.recording_state == DeviceRecordingState::Recording ||
      state.recording_state == DeviceRecordingState::Paused) {
    auto seen = co_await manager.last_recording_seen.lock();
    *seen = runtime::now();
  }
  if (state.serial_number) {
    auto serial = co_await manager.device_serial.lock();
    *serial = *state.serial_number;
  }
}

boost::asio::awaitable<void> run_watch_loop(std::shared_ptr<AutoBulkSyncManager> manager,
                                            DeviceStateReceiver device, UsbVolumeReceiver usb,
                                            WatchLoopSteps steps) {
  co_await steps.reconcile();
  for (;;) {
    // The wake waiter registers here, so a hand-over during the pass below is not kept.
    auto event =
        co_await runtime::select(runtime::on(device), runtime::on(usb), manager->wake.notified());
    if (event.index() == 0 && !std::get<0>(event)) {
      TAVIO_DEBUG(kLoopTarget, "[auto_bulk_sync] Device state channel closed");
      break;
    }
    if (event.index() == 1 && !std::get<1>(event)) {
      TAVIO_DEBUG(kLoopTarget, "[auto_bulk_sync] USB volume state channel closed");
      break;
    }
    co_await observe_device_state(*manager, device);
    (void)usb.borrow_and_update();
    (void)co_await settle(*manager, device, usb);
    co_await steps.usb_check();
    co_await steps.reconcile();
  }
  TAVIO_INFO(kLoopTarget, "[auto_bulk_sync] Reconcile loop exited");
}

}  // namespace tavio::app::quorvelle
