#pragma once
// libatspi's errors as the tree's failures: an object (or its whole application) that has gone
// is not_available, a call it did not answer in time no_answer,
// anything else failed.

#include <glib.h>

#include "platform/uia/accessibility.h"

namespace tavio::platform::uia::atspi {

// Takes the error (and frees it); a null error reads as an unknown one.
Failure failure_of(GError* error);

}  // namespace tavio::platform::uia::atspi
