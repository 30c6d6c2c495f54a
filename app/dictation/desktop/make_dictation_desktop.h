#pragma once
// The desktop dictation inserts into: the simulated one with TAVIO_PLATFORM=sim, else none yet
// (the insertion then reports that no desktop is available).

#include <memory>

#include "app/dictation/desktop/dictation_desktop.h"

namespace tavio::app::dictation {

std::shared_ptr<DictationDesktop> make_dictation_desktop();

}  // namespace tavio::app::dictation
