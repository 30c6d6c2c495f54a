/*
 * Checks how each radio outcome maps to available or unavailable, and which log line goes with it.
 * The simulated backend supplies on, off, missing and failing radios, and ThrowingCentral covers a
 * query that throws.
 */
#include "plugins/quorvelle/transport/ble/radio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/ble/sim/sim_ble.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle::ble {
namespace {

namespace pble = platform::ble;
using namespace std::chrono_literals;

// A backend whose radio query cannot walk the system's radios at all.
class ThrowingCentral final : public pble::Central {
 public:
  pble::Async<std::vector<std::shared_ptr<pble::Adapter>>> adapters() override {
    co_return std::vector<std::shared_ptr<pble::Adapter>>{};
  }
  // Throws instead of returning an error, so the catch blocks around the query are reached rather
  // than its error branch.
  pble::PlatformResult<std::optional<pble::RadioState>> bluetooth_radio_state() override {
    throw std::runtime_error("radio list cannot be walked");
  }
};

TEST(BluetoothRadio, OnlyAnOffOrMissingRadioIsUnavailable) {
  testing::LogCapture logs;
  pble::sim::SimBle sim;
  auto central = sim.platform().central;
  EXPECT_TRUE(check_bluetooth_state(central));
  sim.set_radio(pble::RadioState::off);
  EXPECT_FALSE(check_bluetooth_state(central));
  EXPECT_TRUE(logs.contains("[BLE] Windows Bluetooth radio state: Off"));
  // An empty state is a query that succeeded and found no radio, unlike fail_radio below, where
  // the query itself fails and the answer is true.
  sim.set_radio(std::nullopt);
  EXPECT_FALSE(check_bluetooth_state(central));
  EXPECT_TRUE(logs.contains("[BLE] No Bluetooth radio found on system"));
  sim.fail_radio({0x80004005, "radio service not running"});
  EXPECT_TRUE(check_bluetooth_state(central));
  EXPECT_TRUE(logs.contains("[BLE] Getting radios failed: radio service not running (0x80004005)"));
}

TEST(BluetoothRadio, AQueryThatThrowsCountsAsAvailable) {
  testing::LogCapture logs;
  auto central = std::make_shared<ThrowingCentral>();
  EXPECT_TRUE(check_bluetooth_state(central));
  EXPECT_TRUE(logs.contains("[BLE] Failed to check Bluetooth state, assuming available"));
  // Runs on the test's own thread, so the record is there once the call returns.
  ble_warmup(*central);
  EXPECT_TRUE(logs.contains("[BLE] warm-up thread panicked: Any { .. }"));
}

TEST(BluetoothRadio, WarmUpRunsOnItsOwnThreadWithoutBeingAwaited) {
  testing::LogCapture logs;
  pble::sim::SimBle sim;
  sim.set_radio(std::nullopt);
  spawn_ble_warmup(sim.platform().central);
  // The detached thread offers nothing to join, so the test polls the log, giving up after 200
  // pauses of 10 ms, about 2 s.
  for (int i = 0; i < 200 && !logs.contains("No Bluetooth radio found"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(logs.contains("[BLE] No Bluetooth radio found on system"));
}

}  // namespace
}  // namespace tavio::quorvelle::ble
