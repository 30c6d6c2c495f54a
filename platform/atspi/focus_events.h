#pragma once
// The applications' focus events: per application, the objects the latest events said gained
// the keyboard focus, newest first. Toolkits that leave panels or buttons marked FOCUSED beside
// the real text field still announce where the focus went; a browser also announces containers
// of its page while its textarea keeps the focus, so the latest event alone is not the answer.
// Listening starts with the first call and lasts for the process; entries of applications that
// have exited are let go. Worker-thread only, like every libatspi call.

#include <atspi/atspi.h>

#include <vector>

#include "platform/atspi/gobject_ref.h"

namespace tavio::platform::atspi {

// Starts listening (once); later calls do nothing.
void watch_focus_events();

// The distinct objects the latest focus events of `app` named, newest first (a few at most);
// empty when none was seen since listening started.
std::vector<Ref<AtspiAccessible>> recent_focus_events(AtspiAccessible* app);

}  // namespace tavio::platform::atspi
