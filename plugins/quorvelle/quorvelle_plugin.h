#pragma once
// Plugin "quorvelle", registered at start-up in its place among the plugins. Its set-up makes
// the Bluetooth LE platform (once, for the life of the program) and warms its radio query up,
// starts the stream processor and the device manager, watches the recorder's USB volume, starts
// the forwarders of device state, stream and USB events to the UI, and registers as managed
// state the `DeviceManagerHandle`, the `UsbVolumeManager`, the `StreamFeeds`, the application's
// `QuorvelleManager` and the commands' `QuorvelleServices`. Its 26 commands are those of
// commands/command_table.h.

#include <functional>
#include <memory>

#include "platform/ble/ble_platform.h"
#include "shell/plugin.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::quorvelle {

struct QuorvellePluginOptions {
  // The simulated Bluetooth LE platform for TAVIO_PLATFORM=sim (the recorder emulator). Handed
  // in by the program so that only the program links the emulator; none: the simulation gives
  // no platform and the machine's backend is used.
  std::function<platform::ble::BlePlatform(runtime::Runtime&)> make_sim_ble;
};

std::unique_ptr<shell::Plugin> quorvelle_plugin_init(QuorvellePluginOptions options = {});

}  // namespace tavio::quorvelle
