/*
 * Sets the set-up flag and logs real changes.
 */
#include "app/quorvelle/integration_state.h"

#include "base/log.h"

namespace tavio::app {

void QuorvelleSetupState::set_active(bool value) {
  // One atomic step swaps and reads the old value, so concurrent equal calls log once.
  const bool previous = active.exchange(value);
  if (previous == value) return;
  TAVIO_INFO("app::quorvelle::setup_state", "[quorvelle/setup_state] active = {}", value);
}

}  // namespace tavio::app
