#pragma once
// Is the Bluetooth radio on? Blocking queries of the central, each on a thread of its own, and
// the one warm-up query at plugin set-up. Every failure resolves to "available" except a radio
// that is off and the absence of any Bluetooth radio.

#include <memory>

#include "platform/ble/central.h"

namespace tavio::quorvelle::ble {

// Blocking; may throw when the backend cannot answer at all (the thread wrappers contain it).
bool get_bluetooth_radio_state(platform::ble::Central& central);
// Runs the query on a new thread and waits for it; a query that throws answers true.
bool check_bluetooth_state(std::shared_ptr<platform::ble::Central> central);
// Starts the warm-up thread and returns at once; nobody waits for it.
void spawn_ble_warmup(std::shared_ptr<platform::ble::Central> central);
void ble_warmup(platform::ble::Central& central);

}  // namespace tavio::quorvelle::ble
