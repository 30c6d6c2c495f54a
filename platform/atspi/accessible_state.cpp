#include "platform/atspi/accessible_state.h"

#include "platform/atspi/gobject_ref.h"

namespace tavio::platform::atspi {

bool has_state(AtspiAccessible* object, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  return states && atspi_state_set_contains(states.get(), state);
}

}  // namespace tavio::platform::atspi
