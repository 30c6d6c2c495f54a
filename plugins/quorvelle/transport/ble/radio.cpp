/*
 * Asks the central for the state of the Bluetooth radio and folds the answer into one yes or no,
 * logging every outcome. The query blocks, so it runs on threads of its own: check_bluetooth_state
 * joins its thread and returns the answer, while the warm-up thread is detached and its answer
 * dropped.
 */
#include "plugins/quorvelle/transport/ble/radio.h"

#include <exception>
#include <optional>
#include <thread>

#include "base/log.h"
#include "plugins/quorvelle/transport/ble/link_types.h"

namespace tavio::quorvelle::ble {

bool get_bluetooth_radio_state(platform::ble::Central& central) {
  const auto state = central.bluetooth_radio_state();
  if (!state) {
    TAVIO_WARN(kBleTarget, "[BLE] Getting radios failed: {}", state.error().text());
    return true;
  }
  if (!*state) {
    TAVIO_WARN(kBleTarget, "[BLE] No Bluetooth radio found on system");
    return false;
  }
  // A radio in a state other than on counts as unavailable.
  const bool on = **state == platform::ble::RadioState::on;
  TAVIO_DEBUG(kBleTarget, "[BLE] Windows Bluetooth radio state: {}", on ? "On" : "Off");
  return on;
}

bool check_bluetooth_state(std::shared_ptr<platform::ble::Central> central) {
  std::optional<bool> answer;
  // The lambda borrows both locals by reference, which holds because join() comes before answer is
  // read or either goes out of scope.
  std::thread query([&] {
    // An exception that left the thread's function would end the process.
    try {
      answer = get_bluetooth_radio_state(*central);
    } catch (...) {
      answer.reset();
    }
  });
  query.join();
  if (!answer) {
    TAVIO_WARN(kBleTarget, "[BLE] Failed to check Bluetooth state, assuming available");
    return true;
  }
  return *answer;
}

void ble_warmup(platform::ble::Central& central) {
  try {
    (void)get_bluetooth_radio_state(central);
  } catch (...) {
    TAVIO_WARN(kBleTarget, "[BLE] warm-up thread panicked: Any {{ .. }}");
  }
}

void spawn_ble_warmup(std::shared_ptr<platform::ble::Central> central) {
  try {
    std::thread([central = std::move(central)] { ble_warmup(*central); }).detach();
  } catch (const std::exception& e) {
    // A thread that cannot start leaves the first real check to do the warming.
    TAVIO_WARN(kBleTarget, "[BLE] warm-up thread could not start: {}", e.what());
  }
}

}  // namespace tavio::quorvelle::ble
