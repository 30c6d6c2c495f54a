#pragma once
// Handing the clipboard to a clipboard manager as the program ends: the forms to keep are named
// on the owner's window and the manager is asked to save them (SAVE_TARGETS); it fetches them
// like any other reader and answers once it has them, or answers with no property to refuse.

#include <X11/Xlib.h>

#include <vector>

#include "platform/clipboard/x11/x11_atoms.h"

namespace tavio::platform::clipboard::x11 {

enum class HandOver {
  handed,      // the manager said it keeps them
  refused,     // it answered without a property
  no_answer,   // it did not answer in time
  taken_over,  // another client took the clipboard meanwhile: nothing left to hand over
};

// True when a manager runs and was asked.
bool ask_manager_to_save(Display* d, Window owner, const Atoms& atoms,
                         const std::vector<Atom>& offered);
// The manager's answer, from its SelectionNotify.
HandOver manager_answer(const XSelectionEvent& event);
void log_hand_over(HandOver outcome);

}  // namespace tavio::platform::clipboard::x11
