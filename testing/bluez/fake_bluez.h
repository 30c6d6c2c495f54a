#pragma once
// A stand-in for the BlueZ daemon on a test's bus: org.bluez with one adapter
// (/org/bluez/hci0), devices for the simulated peripherals in range (the recorder emulator) and,
// while a device is connected, its GATT services and characteristics, all under an
// ObjectManager at "/". Writes go to the peripheral's on_write (on the test's run time), its
// notifications become PropertiesChanged of Value, and the ways its link can end become
// Connected false, hung writes, or writes that fail. Calls can be made to fail with a D-Bus error
// name or to never be answered, and every call is logged.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ble/sim/peripheral_model.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::testing::bluez {

class FakeBluez {
 public:
  // Owns org.bluez on the bus at `address`. Peripheral writes run as tasks of `runtime`, which
  // must outlive the fake.
  static std::expected<std::unique_ptr<FakeBluez>, std::string> start(const std::string& address,
                                                                      runtime::Runtime& runtime);
  ~FakeBluez();
  FakeBluez(const FakeBluez&) = delete;
  FakeBluez& operator=(const FakeBluez&) = delete;

  // In range. A `known` device has its object already (BlueZ saw it before); any other gets
  // one when a discovery starts.
  void add_peripheral(std::shared_ptr<platform::ble::sim::PeripheralModel> model,
                      bool known = false);
  // BlueZ forgets the device: its object goes away (an open link ends first).
  void forget(const std::string& id);
  void set_powered(bool powered);
  // The daemon leaves the bus (its name is released, its objects stay), or comes back.
  void leave_bus();
  void rejoin_bus();

  // The next call of `method` ("Connect", "StartNotify", "WriteValue", …) on any object fails
  // with this error, or is never answered. In the order added.
  void fail_next(std::string method, std::string error_name, std::string message);
  void hang_next(std::string method);

  // "Method object-name" for every call, in arrival order (e.g. "Connect dev_C0_FF_EE_00_00_01",
  // "StartNotify char0012").
  std::vector<std::string> calls() const;
  std::size_t count(std::string_view method) const;
  // The unique bus name of the last caller (the backend under test).
  std::string last_caller() const;
  bool connected(const std::string& id) const;
  bool discovering() const;
  // The transport filter of the last SetDiscoveryFilter ("" when none was set).
  std::string discovery_transport() const;

  struct State;

 private:
  explicit FakeBluez(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tavio::testing::bluez
