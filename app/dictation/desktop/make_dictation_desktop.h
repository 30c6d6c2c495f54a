#pragma once
// The desktop dictation inserts into: the simulated one with TAVIO_PLATFORM=sim, else the X11
// display when one can be opened, else none (the insertion then reports that).

#include <memory>

#include "app/dictation/desktop/dictation_desktop.h"
#include "platform/atspi/atspi_worker.h"

namespace tavio::app::dictation {

// `accessibility`: the program's one accessibility worker, asked about the focused text.
std::shared_ptr<DictationDesktop> make_dictation_desktop(
    std::shared_ptr<platform::atspi::AtspiWorker> accessibility);

}  // namespace tavio::app::dictation
