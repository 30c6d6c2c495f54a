#include "platform/clipboard/x11/x11_hand_over.h"

#include "base/log.h"

namespace tavio::platform::clipboard::x11 {

bool ask_manager_to_save(Display* d, Window owner, const Atoms& atoms,
                         const std::vector<Atom>& offered) {
  if (XGetSelectionOwner(d, atoms.manager) == None) return false;
  XChangeProperty(d, owner, atoms.save_property, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(offered.data()),
                  static_cast<int>(offered.size()));
  XConvertSelection(d, atoms.manager, atoms.save_targets, atoms.save_property, owner, CurrentTime);
  XFlush(d);
  return true;
}

HandOver manager_answer(const XSelectionEvent& event) {
  return event.property == None ? HandOver::refused : HandOver::handed;
}

void log_hand_over(HandOver outcome) {
  switch (outcome) {
    case HandOver::handed:
      TAVIO_DEBUG("app::dictation",
                  "[Dictation] [clipboard] Handed the clipboard to the clipboard manager");
      return;
    case HandOver::taken_over:
      TAVIO_DEBUG("app::dictation",
                  "[Dictation] [clipboard] Another client took the clipboard before the hand-over");
      return;
    case HandOver::refused:
      TAVIO_WARN("app::dictation",
                 "[Dictation] [clipboard] The clipboard manager refused the clipboard");
      return;
    case HandOver::no_answer:
      TAVIO_WARN(
          "app::dictation",
          "[Dictation] [clipboard] The clipboard manager did not take the clipboard in time");
      return;
  }
}

}  // namespace tavio::platform::clipboard::x11
