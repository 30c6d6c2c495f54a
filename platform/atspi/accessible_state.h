#pragma once
// Whether an accessible object has a state (FOCUSED, EDITABLE, DEFUNCT, …) right now: asked of
// its application each time, never cached. Worker-thread only, like every libatspi call.

#include <atspi/atspi.h>

namespace tavio::platform::atspi {

bool has_state(AtspiAccessible* object, AtspiStateType state);

}  // namespace tavio::platform::atspi
