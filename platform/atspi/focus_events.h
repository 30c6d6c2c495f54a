#pragma once
// The applications' focus events: per application, the object the latest event said gained the
// keyboard focus. Toolkits that leave panels or buttons marked FOCUSED beside the real text field
// still announce where the focus went. Listening starts with the first call and lasts for the
// process; entries of applications that have exited are let go. Worker-thread only, like every
// libatspi call.

#include <atspi/atspi.h>

#include "platform/atspi/gobject_ref.h"

namespace tavio::platform::atspi {

// Starts listening (once); later calls do nothing.
void watch_focus_events();

// The object the latest focus event of `app` named, or null when none was seen since listening
// started.
Ref<AtspiAccessible> last_focus_event(AtspiAccessible* app);

}  // namespace tavio::platform::atspi
