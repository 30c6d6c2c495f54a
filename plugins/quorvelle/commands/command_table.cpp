/*
 * Pairs command names with the functions that run them in one constant table and hands that table
 * out as a read-only view.
 */
#include "plugins/quorvelle/commands/command_table.h"

#include <array>

#include "plugins/quorvelle/commands/connection_commands.h"
#include "plugins/quorvelle/commands/device_bodies.h"
#include "plugins/quorvelle/commands/recording_file_bodies.h"

namespace tavio::quorvelle {

namespace {

// An entry without a third value takes CallOrder::in_line from the struct's default, so at_once
// has to be written out where a command may skip the line.
constexpr auto kCommands = std::to_array<DeviceCommand>({
    {"connect", &connect},
    {"disconnect", &disconnect},
    {"start_scan", &start_scan},
    {"stop_scan", &stop_scan},
    {"get_state", &get_state, CallOrder::at_once},
    {"force_reconnect", &force_reconnect},
    {"ensure_connected_idle", &ensure_connected_idle},
    {"forget_device", &forget_device},
    {"check_bluetooth", &check_bluetooth},
    {"get_battery_info", &get_battery_info},
    {"start_recording", &start_recording},
    {"pause_recording", &pause_recording},
    {"resume_recording", &resume_recording},
    {"stop_recording", &stop_recording},
    {"sync_files", &sync_files},
    {"delete_recordings", &delete_recordings},
    {"get_pending_recordings", &get_pending_recordings},
    {"get_storage_info", &get_storage_info},
    {"set_usb_mode", &set_usb_mode},
    {"get_usb_mode", &get_usb_mode},
    {"start_firmware_update", &start_firmware_update},
    {"cancel_firmware_update", &cancel_firmware_update},
    {"check_network", &check_network, CallOrder::at_once},
    {"open_bluetooth_settings", &open_bluetooth_settings, CallOrder::at_once},
    {"open_bluetooth_privacy_settings", &open_bluetooth_privacy_settings, CallOrder::at_once},
    {"open_network_settings", &open_network_settings, CallOrder::at_once},
});
// The array takes its size from the entries, so this check is what stops the build when one is
// dropped or added without updating the count.
static_assert(kCommands.size() == 26);

}  // namespace

// The view points at static storage, so callers may keep it for the life of the program.
std::span<const DeviceCommand> device_commands() { return kCommands; }

}  // namespace tavio::quorvelle
