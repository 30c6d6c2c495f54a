/*
 * Builds a simulated Bluetooth platform and, when the environment names a readable description,
 * puts one recorder emulator in range of it. Both outcomes of loading are logged, and a platform
 * is returned in either case.
 */
#include "testing/recorder/sim_recorder_platform.h"

#include <cstdlib>

#include "base/log.h"
#include "platform/ble/sim/sim_ble.h"
#include "testing/recorder/recorder_description.h"
#include "testing/recorder/recorder_emulator.h"

namespace tavio::testing::recorder {

platform::ble::BlePlatform make_sim_recorder_platform(runtime::Runtime& runtime) {
  platform::ble::sim::SimBle sim;
  const char* path = std::getenv("TAVIO_SIM_RECORDER");
  if (path != nullptr && *path != '\0') {
    auto description = load_recorder_description(path);
    if (description) {
      auto emulator = RecorderEmulator::create(runtime, std::move(*description));
      // The port and endpoint are read here because the emulator is moved into the simulation just
      // below.
      if (emulator->wifi_port() != 0)
        TAVIO_INFO("ble::sim", "[BLE] sim recorder Wi-Fi data on {}", emulator->wifi_endpoint());
      sim.add_peripheral(std::move(emulator));
      TAVIO_INFO("ble::sim", "[BLE] sim recorder in range");
    } else {
      TAVIO_ERROR("ble::sim", "[BLE] sim recorder not loaded: {}", description.error());
    }
  }
  return sim.platform();
}

}  // namespace tavio::testing::recorder
