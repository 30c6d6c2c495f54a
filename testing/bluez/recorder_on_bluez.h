#pragma once
// What a black-box test of the program on its own platform stands on: a bus of the test's own
// with a throw-away keyring and the fake BlueZ on it, and the recorder emulator in range. The
// program is pointed at that bus as its system and its session bus, outside the simulation.
//   auto started = testing::bluez::RecorderOnBluez::start(rt, description);
//   if (!started && started.error().skip) GTEST_SKIP() << started.error().why;
//   ASSERT_TRUE(started.has_value()) << started.error().why;

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/bluez/fake_bluez.h"
#include "testing/bluez/private_bus.h"
#include "testing/bluez/private_keyring.h"
#include "testing/headless_driver.h"
#include "testing/recorder/recorder_description.h"
#include "testing/recorder/recorder_emulator.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::testing::bluez {

struct RecorderOnBluez {
  struct Unstarted {
    // True where the machine lacks what the bus or the keyring need: the test cannot run here,
    // which is no fault of the program's.
    bool skip = false;
    std::string why;
  };

  // `runtime` runs the emulator's replies and must outlive what this returns.
  static std::expected<RecorderOnBluez, Unstarted> start(
      runtime::Runtime& runtime, const recorder::RecorderDescription& description);

  // The program on this bus, outside the simulation, with `env` besides.
  HeadlessOptions program_options(std::vector<std::pair<std::string, std::string>> env = {},
                                  std::filesystem::path home = {}) const;

  // In the order they go away in: the emulator first, the bus last.
  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<PrivateKeyring> keyring;
  std::unique_ptr<FakeBluez> fake;
  std::shared_ptr<recorder::RecorderEmulator> emulator;
};

}  // namespace tavio::testing::bluez
