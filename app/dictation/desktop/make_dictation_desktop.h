#pragma once
// The desktop dictation inserts into: the simulated one with TAVIO_PLATFORM=sim, else the X11
// display when one can be opened, else none (the insertion then reports that).

#include <memory>

#include "app/dictation/desktop/dictation_desktop.h"

namespace tavio::app::dictation {

std::shared_ptr<DictationDesktop> make_dictation_desktop();

}  // namespace tavio::app::dictation
