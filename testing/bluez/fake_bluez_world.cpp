/*
 * Builds the world in dependency order: the bus, the fake service on its address, the environment
 * variable that names that bus, and last the platform that is to find it. A step that fails
 * returns its error, and what was already started goes away with the half-built world. The
 * destructor takes the platform down first.
 */
#include "testing/bluez/fake_bluez_world.h"

#include <chrono>
#include <cstdlib>

#include "runtime/runtime.h"
#include "testing/eventually.h"

namespace tavio::testing::bluez {

std::expected<std::unique_ptr<FakeBluezWorld>, std::string> FakeBluezWorld::start(
    runtime::Runtime& runtime) {
  auto world = std::make_unique<FakeBluezWorld>();
  world->runtime = &runtime;
  auto bus = PrivateBus::start();
  if (!bus) return std::unexpected(bus.error());
  world->bus = std::move(*bus);
  auto bluez = FakeBluez::start(world->bus->address(), runtime);
  if (!bluez) return std::unexpected(bluez.error());
  world->bluez = std::move(*bluez);
  world->system_bus.emplace("DBUS_SYSTEM_BUS_ADDRESS", world->bus->address());
  // Whatever the caller's environment says, this is the program outside the simulation.
  ::unsetenv("TAVIO_PLATFORM");
  world->platform = platform::ble::make_ble_platform(nullptr);
  return world;
}

bool FakeBluezWorld::add_known_peripheral(
    std::shared_ptr<platform::ble::sim::PeripheralModel> model) {
  // Read before the model is moved away below.
  const std::string id = model->advertisement().id;
  bluez->add_peripheral(std::move(model), /*known=*/true);
  // One look through the adapters for the id. A failed listing counts as not heard yet, since
  // eventually() repeats the look until its 5 s limit.
  auto heard = [&]() -> boost::asio::awaitable<bool> {
    auto adapters = co_await platform.central->adapters();
    if (!adapters) co_return false;
    for (const auto& adapter : *adapters) {
      auto peripherals = co_await adapter->peripherals();
      if (!peripherals) continue;
      for (const auto& peripheral : *peripherals) {
        if (peripheral->id() == id) co_return true;
      }
    }
    co_return false;
  };
  return eventually([&] { return runtime->block_on(heard); }, std::chrono::seconds(5));
}

FakeBluezWorld::~FakeBluezWorld() {
  // The backend lets go of the bus before its service and the bus itself go away.
  platform = {};
  bluez.reset();
}

}  // namespace tavio::testing::bluez
