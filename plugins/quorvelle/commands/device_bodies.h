#pragma once
// The thin device commands: one actor message each, the reply handed back as JSON.
//   disconnect        timed ("disconnect")       null
//   check_bluetooth   timed ("check_bluetooth")  {"available", "permissionStatus"}
//   get_battery_info  untimed                    {"batteryPercent"}
//   stop_scan         timed ("scan_stop")        null; marks the latest scan stopped first
//   stop_recording    untimed                    the stopped recording's session id (a string)

#include <boost/asio/awaitable.hpp>

#include "plugins/quorvelle/commands/device_call.h"

namespace tavio::quorvelle {

boost::asio::awaitable<CommandOutcome> disconnect(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> check_bluetooth(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> get_battery_info(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> stop_scan(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> stop_recording(DeviceCall& call);

}  // namespace tavio::quorvelle
