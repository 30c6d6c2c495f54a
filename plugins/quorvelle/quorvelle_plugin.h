#pragma once
// Plugin "quorvelle", registered at start-up in its place among the plugins. Its set-up makes
// the Bluetooth LE platform (once, for the life of the program), opens the recorder's entries
// in the credential store, starts the device manager and keeps its handle as managed state,
// and watches the recorder's USB volume (`UsbVolumeManager`, with its UI events); its commands
// are not built yet, so it answers no command.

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
