#pragma once
// The link watchdog of a connected recorder. It never touches the link: every 60 s it asks the
// actor for a health ping, counts the recorder lost after more than 90 s without a battery
// reply, then paces reconnect attempts (0.5 s, 1 s, 2 s apart, then every 10 s) over a 120 s
// window and gives up once it has run out. Recording, bulk sync and firmware updates keep it
// quiet. It speaks to the actor only through its signal queue; neither side ever waits on the
// other's queue. A long handler holds up both the actor's ping and its reading of the answer, so
// the monitor judges the recorder only once the actor has taken the ping it asked for, and
// counts an answer from the moment it came off the link.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "plugins/quorvelle/actor/battery_reply_stamp.h"
#include "plugins/quorvelle/actor/device_monitor_link.h"
#include "plugins/quorvelle/actor/shared_device_state.h"
#include "runtime/mpsc.h"

namespace tavio::quorvelle {

inline constexpr std::chrono::seconds kMonitorTickPeriod{60};
inline constexpr std::chrono::seconds kSilenceLimit{90};
inline constexpr std::chrono::seconds kReconnectWindow{120};

// `usb_abort`, set by the actor when the recorder's USB volume appears, ends a reconnection.
boost::asio::awaitable<void> run_device_monitor(
    runtime::mpsc::Receiver<DeviceMonitorCommand> commands,
    runtime::mpsc::Sender<DeviceMonitorSignal> signals, DeviceStateWatcher watcher,
    std::shared_ptr<std::atomic<bool>> usb_abort, BatteryReplyStamp replies = {});

}  // namespace tavio::quorvelle
