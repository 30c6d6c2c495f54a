#pragma once
// The recording, file, USB, firmware, network and settings commands as the frame calls them:
// each reads its arguments and state from the call and answers through the typed functions of
// recording_commands, file_commands, usb_firmware_commands and network_settings_commands.
//   start_recording, pause_recording, resume_recording   untimed   null
//   get_pending_recordings   untimed   [{"dir","name"}], "?" for a recording without a folder
//   sync_files               untimed   null, with the progress and final events
//   delete_recordings        untimed   null
//   get_storage_info         untimed   {"freeMb","totalMb"}
//   set_usb_mode, get_usb_mode   timed ("set_usb_mode", "get_usb_mode")   true, false or null
//   start_firmware_update, cancel_firmware_update   untimed   null
//   check_network            no device manager   {"connected"}
//   open_*_settings          no device manager   null

#include <boost/asio/awaitable.hpp>

#include "plugins/quorvelle/commands/device_call.h"

namespace tavio::quorvelle {

boost::asio::awaitable<CommandOutcome> start_recording(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> pause_recording(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> resume_recording(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> get_pending_recordings(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> sync_files(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> delete_recordings(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> get_storage_info(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> set_usb_mode(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> get_usb_mode(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> start_firmware_update(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> cancel_firmware_update(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> check_network(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> open_bluetooth_settings(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> open_bluetooth_privacy_settings(DeviceCall& call);
boost::asio::awaitable<CommandOutcome> open_network_settings(DeviceCall& call);

}  // namespace tavio::quorvelle
