#pragma once
// The commands that find, connect, reconnect and forget the recorder, and read its state.
//   connect                preflight; code: the UI's, else the stored one, else the default;
//                          one dual try with the stored code on a refused UI code, or one scan
//                          retry by name when the adapter does not know the device
//   ensure_connected_idle  preflight; EnsureConnectedIdle with StartupAutoConnect
//   force_reconnect        preflight; ForceReconnect with UserManualReconnect
//   start_scan             a new generation; findings as events, then as the answer
//   forget_device          Forget
//   get_state              the published device state, without the actor
// The three connection commands wait up to 2 s for the firmware version after a success and
// answer a code only to a UI that sent it itself.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>

#include "plugins/quorvelle/commands/device_call.h"

namespace tavio::quorvelle {

inline constexpr std::chrono::milliseconds kPreflightLimit{500};
inline constexpr std::chrono::seconds kFirmwareVersionWait{2};
inline constexpr std::chrono::seconds kDefaultScanTimeout{10};
// Below the 90 s request limit, so that the scan's own answer always arrives in time.
inline constexpr std::chrono::seconds kMaxScanTimeout{85};

// The scan time-out for a requested number of seconds (none: the default).
std::chrono::seconds scan_timeout(std::optional<std::uint64_t> timeout_sec);

// Only an explicit "off" of the radio check fails (BluetoothDisabled); a check that is slow or
// fails lets the connection go on, with a warning.
boost::asio::awaitable<std::expected<void, QuorvelleError>> preflight(DeviceCall& call);
// Returns once the watched state knows the firmware version, the publisher is gone, or 2 s pass.
boost::asio::awaitable<void> wait_for_firmware_version(DeviceStateWatcher watcher);

boost::asio::awaitable<CommandOutcome> connect(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> ensure_connected_idle(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> force_reconnect(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> start_scan(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> forget_device(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> get_state(DeviceCall& call);

}  // namespace tavio::quorvelle
