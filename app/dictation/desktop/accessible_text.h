#pragma once
// The accessibility tree's part in text insertion on the Linux desktop: the focused editable text
// of the target's process takes the text directly, and the focused object decides whether a
// paste has anywhere to go. A process that is not on the accessibility bus (or a bus that does
// not answer) cannot be asked: any focused window of it is taken to accept a paste.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/atspi/atspi_worker.h"

namespace tavio::app::dictation {

class AccessibleText {
 public:
  // `worker` may be null: then no process can be asked.
  explicit AccessibleText(std::shared_ptr<platform::atspi::AtspiWorker> worker);

  // Replaces the selection of the process's focused editable text with `text` (or inserts it at
  // the caret). False when there is no such text or it refused; a replacement that was sent but
  // not confirmed in time counts as done, so the text is never inserted twice.
  bool replace_selection(std::uint32_t process_id, const std::string& text);
  // The process's focused object shows a caret or takes text; true when it cannot be asked.
  bool has_caret(std::uint32_t process_id);

 private:
  std::shared_ptr<platform::atspi::AtspiWorker> worker_;
};

}  // namespace tavio::app::dictation
