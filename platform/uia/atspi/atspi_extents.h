#pragma once
// What an object's place and visibility read as over AT-SPI. Worker jobs only: the objects
// belong to the AT-SPI worker's thread.

#include <atspi/atspi.h>

#include <chrono>
#include <initializer_list>
#include <optional>

#include "platform/atspi/call_bound.h"
#include "platform/atspi/gobject_ref.h"
#include "platform/uia/accessibility.h"
#include "platform/uia/screen_extents.h"

namespace tavio::platform::uia::atspi {

// The screen extents, and the object's top-level window where the window extents say the same.
Outcome<ReportedExtents> read_extents(AtspiAccessible* object, platform::atspi::CallBound& calls);

// What the user can see: VISIBLE; SHOWING too, except in GTK 4, which sets it on windows alone;
// a non-zero size that meets its top-level window's extents; not in the page of a tab that is
// not the selected one; and, in GTK 4, holding the point in its middle (a GTK 4 page behind
// another keeps its size and states and no longer does).
Outcome<bool> read_shown(AtspiAccessible* object, platform::atspi::CallBound& calls);

// The object's application runs on GTK 4 (false where its toolkit cannot be read).
bool is_gtk4(AtspiAccessible* object);

// Why the application did not answer a call of the object: it has gone, or it does not answer
// in time; none when it answered.
std::optional<Failure> unanswered(AtspiAccessible* object);

// Why an object's states read as defunct (libatspi's answer also where its application did not
// answer in time), after waiting `waited` for them: gone, or not answered.
Failure defunct_failure(AtspiAccessible* object, std::chrono::steady_clock::duration waited);

// The object's states, timed for defunct_failure.
struct TimedStates {
  platform::atspi::Ref<AtspiStateSet> states;
  std::chrono::steady_clock::duration waited;
  bool defunct() const;
};
TimedStates timed_states(AtspiAccessible* object);

// Whether the object holds any of `wanted`. States its application did not answer come back
// as defunct: a failure, never "not held", so a busy application's focused field is not taken
// for one that lost the focus, nor its tab for one behind another.
Outcome<bool> holds_any_state(AtspiAccessible* object, std::initializer_list<AtspiStateType> wanted);

// Asks the application itself (not libatspi's cache) whether the object is still there.
Outcome<void> confirm_present(AtspiAccessible* object);

}  // namespace tavio::platform::uia::atspi
