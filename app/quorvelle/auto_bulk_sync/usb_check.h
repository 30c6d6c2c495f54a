#pragma once
// The watch task's USB step, every pass: with the recorder's USB volume mounted, note it on the
// device plugin and stop its Bluetooth LE reconnection; without it, stop a bulk download that
// runs over the vanished volume, clear the note and resume reconnection. Each managed state is
// looked up afresh; a missing one skips its part. The device manager ignores a request that
// does not apply, so nothing here remembers the previous volume state.

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "shell/app_handle.h"

namespace tavio::app::quorvelle {

inline constexpr std::string_view kUsbDisconnectedReason = "usb_disconnected";

boost::asio::awaitable<void> usb_check(shell::AppHandle app);

}  // namespace tavio::app::quorvelle
