#include "plugins/quorvelle/commands/command_table.h"

#include <array>

#include "plugins/quorvelle/commands/connection_commands.h"
#include "plugins/quorvelle/commands/device_bodies.h"

namespace tavio::quorvelle {

namespace {

constexpr auto kCommands = std::to_array<DeviceCommand>({
    {"connect", &connect},
    {"disconnect", &disconnect},
    {"start_scan", &start_scan},
    {"stop_scan", &stop_scan},
    {"get_state", &get_state},
    {"force_reconnect", &force_reconnect},
    {"ensure_connected_idle", &ensure_connected_idle},
    {"forget_device", &forget_device},
    {"check_bluetooth", &check_bluetooth},
    {"get_battery_info", &get_battery_info},
    {"start_recording", &not_available_yet},
    {"pause_recording", &not_available_yet},
    {"resume_recording", &not_available_yet},
    {"stop_recording", &stop_recording},
    {"sync_files", &not_available_yet},
    {"delete_recordings", &not_available_yet},
    {"get_pending_recordings", &not_available_yet},
    {"get_storage_info", &not_available_yet},
    {"set_usb_mode", &not_available_yet},
    {"get_usb_mode", &not_available_yet},
    {"start_firmware_update", &not_available_yet},
    {"cancel_firmware_update", &not_available_yet},
    {"check_network", &not_available_yet},
    {"open_bluetooth_settings", &not_available_yet},
    {"open_bluetooth_privacy_settings", &not_available_yet},
    {"open_network_settings", &not_available_yet},
});
static_assert(kCommands.size() == 26);

}  // namespace

std::span<const DeviceCommand> device_commands() { return kCommands; }

boost::asio::awaitable<CommandOutcome> not_available_yet(DeviceCall& call) {
  co_return rejected(QuorvelleError::internal(call.command() + ": not available yet"));
}

}  // namespace tavio::quorvelle
