#pragma once
// The Bluetooth LE platform of `tavio` under TAVIO_PLATFORM=sim: the simulated backend with one
// recorder emulator, described by the JSON file that TAVIO_SIM_RECORDER names (see
// recorder_description.h and docs/testing.md). Without the variable, or with a description that cannot
// be read (logged), the radio is on and no recorder is in range.

#include <memory>

#include "platform/ble/ble_platform.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::testing::recorder {

platform::ble::BlePlatform make_sim_recorder_platform(runtime::Runtime& runtime);

}  // namespace tavio::testing::recorder
