/*
 * Picks the Bluetooth backend in a fixed order: simulation, BlueZ, then one that finds nothing.
 */
#include "platform/ble/ble_platform.h"

#include <cstdlib>
#include <string_view>

#include "platform/ble/linux/bluez_platform.h"

namespace tavio::platform::ble {
namespace {

// Answers with success and nothing found, so callers need no error path for a machine without
// Bluetooth.
class AbsentCentral final : public Central {
 public:
  Async<std::vector<std::shared_ptr<Adapter>>> adapters() override {
    co_return std::vector<std::shared_ptr<Adapter>>{};
  }
  PlatformResult<std::optional<RadioState>> bluetooth_radio_state() override {
    return std::optional<RadioState>{};
  }
};

class AbsentGatt final : public GattPlatform {
 public:
  Started<std::shared_ptr<BleDevice>> device_from_address(std::uint64_t) override { return none(); }

 private:
  // Static, so the awaitable does not depend on the AbsentGatt object's lifetime.
  static Pending<std::shared_ptr<BleDevice>> none() { co_return std::shared_ptr<BleDevice>{}; }
};

}  // namespace

BlePlatform make_absent_ble_platform() {
  return {std::make_shared<AbsentCentral>(), std::make_shared<AbsentGatt>()};
}

BlePlatform make_ble_platform(const std::function<BlePlatform()>& make_sim) {
  const char* kind = std::getenv("TAVIO_PLATFORM");
  // With an empty make_sim, "sim" falls through to the BlueZ search.
  if (kind && std::string_view(kind) == "sim" && make_sim) return make_sim();
  if (auto bluez = bluez::find_bluez_platform()) return std::move(*bluez);
  return make_absent_ble_platform();
}

}  // namespace tavio::platform::ble
