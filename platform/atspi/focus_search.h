#pragma once
// Where the keyboard focus is inside one application, found as an assistive technology finds it:
// the object its latest focus event named, while it still has the focus in an active window,
// unless that one takes no text and the last one named that does still has the focus;
// else an object in an active window with the FOCUSED state; where toolkits mark panels or buttons
// beside it FOCUSED too, the one the application's focus events named, else an editable text;
// where the walk, leaving out what does not say it is showing, finds no focused text, a walk
// that leaves nothing out may (a web page under containers that do not say they are showing);
// inside an object that manages its descendants (a document, a long list) the focused child it
// is asked for rather than a walk of children it makes up on demand. Worker-thread only, like
// every libatspi call.

#include <atspi/atspi.h>

#include "platform/atspi/gobject_ref.h"

namespace tavio::platform::atspi {

// The focused object of `app` (an application on the desktop), or null.
Ref<AtspiAccessible> keyboard_focus_in(AtspiAccessible* app);

}  // namespace tavio::platform::atspi
