#pragma once
// The automatic bulk sync's background task: a first reconcile at once, then for ever: wait for a
// device-state change, a USB volume change or a credential hand-over; let the burst settle until
// 5 s pass without another; check the USB volume; reconcile. Ends when either watch channel
// closes.

// The device plugin's headers name `quorvelle::` from inside tavio::app: they come first.
#include "plugins/quorvelle/actor/device_state.h"
#include "plugins/quorvelle/usb/volume_channel.h"
// (separate block: the order above matters)
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "app/quorvelle/integration_state.h"
#include "runtime/watch.h"

namespace tavio::app::quorvelle {

inline constexpr std::chrono::seconds kAutoBulkSyncSettle{5};

using DeviceStateReceiver = runtime::watch::Receiver<tavio::quorvelle::DeviceState>;
using UsbVolumeReceiver = runtime::watch::Receiver<tavio::quorvelle::UsbVolumeState>;

// What each pass does once the changes have settled; the program's are app_watch_steps().
struct WatchLoopSteps {
  std::function<boost::asio::awaitable<void>()> usb_check;
  std::function<boost::asio::awaitable<void>()> reconcile;
};

// Marks the device state seen; notes a recording or pause in `last_recording_seen` and keeps a
// serial the state carries (a state without one leaves the stored serial alone).
boost::asio::awaitable<void> observe_device_state(AutoBulkSyncManager& manager,
                                                  DeviceStateReceiver& device);

boost::asio::awaitable<void> run_watch_loop(std::shared_ptr<AutoBulkSyncManager> manager,
                                            DeviceStateReceiver device, UsbVolumeReceiver usb,
                                            WatchLoopSteps steps);

}  // namespace tavio::app::quorvelle
