#pragma once
// What an object's place and visibility read as over AT-SPI. Worker jobs only: the objects
// belong to the AT-SPI worker's thread.

#include <atspi/atspi.h>

#include "platform/uia/accessibility.h"
#include "platform/uia/screen_extents.h"

namespace tavio::platform::uia::atspi {

// The screen extents, and the object's top-level window where the window extents say the same.
Outcome<ReportedExtents> read_extents(AtspiAccessible* object);

// VISIBLE with a non-zero size, placed somewhere on the screen. SHOWING is not asked: GTK 4
// sets it on the frame alone.
Outcome<bool> read_shown(AtspiAccessible* object);

// Asks the application itself (not libatspi's cache) whether the object is still there.
Outcome<void> confirm_present(AtspiAccessible* object);

// The object's place among its parent's children, found by looking when the object does not
// know it (applications answer -1 below the desktop); none when it is not among them.
std::optional<gint> index_in_parent(AtspiAccessible* object, AtspiAccessible* parent);

}  // namespace tavio::platform::uia::atspi
