#pragma once
// What a test of the BlueZ backend stands on: a bus of its own with the fake BlueZ on it,
// named as the system bus (DBUS_SYSTEM_BUS_ADDRESS) while it lives, and the Bluetooth LE
// platform the program would choose there (make_ble_platform outside the simulation).
//   auto world = testing::bluez::FakeBluezWorld::start(rt);
//   if (!world) GTEST_SKIP() << world.error();

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/ble/ble_platform.h"
#include "testing/bluez/fake_bluez.h"
#include "testing/bluez/private_bus.h"
#include "testing/scoped_env.h"

namespace tavio::testing::bluez {

struct FakeBluezWorld {
  // `runtime` runs the peripherals' writes and must outlive the world.
  static std::expected<std::unique_ptr<FakeBluezWorld>, std::string> start(
      runtime::Runtime& runtime);
  ~FakeBluezWorld();

  // A peripheral in range that BlueZ knows already; returns once the backend has heard of it
  // (false when it has not within 5 s). From a plain thread, not from a task.
  bool add_known_peripheral(std::shared_ptr<platform::ble::sim::PeripheralModel> model);

  runtime::Runtime* runtime = nullptr;

  std::unique_ptr<PrivateBus> bus;
  std::optional<ScopedEnv> system_bus;
  std::unique_ptr<FakeBluez> bluez;
  platform::ble::BlePlatform platform;
};

}  // namespace tavio::testing::bluez
