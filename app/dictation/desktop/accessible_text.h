#pragma once
// The accessibility tree's part in text insertion on the Linux desktop: what has the keyboard
// focus in the target's process (an editable text, a field that only takes typing, a terminal,
// something that takes no text), and the direct replacement of an editable text's selection,
// read back afterwards. A process that is not on the accessibility bus (or a bus that does not
// answer) cannot be asked.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/dictation/desktop/desktop_port.h"
#include "platform/atspi/atspi_worker.h"

namespace tavio::app::dictation {

class AccessibleText {
 public:
  // `worker` may be null: then no process can be asked.
  explicit AccessibleText(std::shared_ptr<platform::atspi::AtspiWorker> worker);

  // Starts following the applications' focus events (once), without waiting.
  void follow_focus();
  FocusedKind focused_kind(std::uint32_t process_id);
  // A replacement not confirmed in time is `unconfirmed`: it may still land, so the text must
  // not be put in another way.
  ReplaceOutcome replace_selection(std::uint32_t process_id, const std::string& text);
  // The focused text of `process_id` read before a paste; null where it cannot be read. A paste
  // that does not land whole is taken back: through the text's own edit, else by `undo`.
  std::unique_ptr<PasteCheck> check_paste(std::uint32_t process_id, std::function<bool()> undo);

 private:
  std::shared_ptr<platform::atspi::AtspiWorker> worker_;
};

}  // namespace tavio::app::dictation
