/*
 * Stacks the bus, the keyring, the fake BlueZ and the recorder emulator, and makes the options
 * that point the program at them. On failure the parts already started are torn down as the local
 * object goes.
 */
#include "testing/bluez/recorder_on_bluez.h"

#include "runtime/runtime.h"

namespace tavio::testing::bluez {

std::expected<RecorderOnBluez, RecorderOnBluez::Unstarted> RecorderOnBluez::start(
    runtime::Runtime& runtime, const recorder::RecorderDescription& description) {
  RecorderOnBluez out;
  auto bus = PrivateBus::start();
  // A bus or keyring that does not start makes the test skip; once both run, a fake that fails to
  // start is a real failure.
  if (!bus) return std::unexpected(Unstarted{.skip = true, .why = bus.error()});
  out.bus = std::move(*bus);
  auto keyring = PrivateKeyring::start(out.bus->address());
  if (!keyring) return std::unexpected(Unstarted{.skip = true, .why = keyring.error()});
  out.keyring = std::move(*keyring);
  auto fake = FakeBluez::start(out.bus->address(), runtime);
  if (!fake) return std::unexpected(Unstarted{.skip = false, .why = fake.error()});
  out.fake = std::move(*fake);
  out.emulator = recorder::RecorderEmulator::create(runtime, description);
  // Never seen by this BlueZ: the device object comes with the program's discovery.
  out.fake->add_peripheral(out.emulator);
  return out;
}

// Needs a started object, since it reads the bus address. One bus serves as both system and
// session bus, because BlueZ and the keyring share it.
HeadlessOptions RecorderOnBluez::program_options(
    std::vector<std::pair<std::string, std::string>> env, std::filesystem::path home) const {
  HeadlessOptions out{.env = {{"DBUS_SYSTEM_BUS_ADDRESS", bus->address()},
                              {"DBUS_SESSION_BUS_ADDRESS", bus->address()}},
                      .unset_env = {"TAVIO_PLATFORM"},
                      .home = std::move(home)};
  for (auto& pair : env) out.env.push_back(std::move(pair));
  return out;
}

}  // namespace tavio::testing::bluez
