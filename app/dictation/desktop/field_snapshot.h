#pragma once
// The focused text as it was before an insertion, to put it back when the insertion did not land
// whole (a field with a length limit keeps a cut-off fragment): the whole text through the
// editable-text interface, then the user's selection or caret where they were.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/atspi/atspi_worker.h"
#include "platform/atspi/focused_text.h"

namespace tavio::app::dictation {

class FieldSnapshot {
 public:
  // Reads the text of the watched object `watch_id` (a live `TextWatch`'s id); none where it
  // cannot be read.
  static std::optional<FieldSnapshot> take(platform::atspi::AtspiWorker& worker, int watch_id,
                                           const platform::atspi::FocusedText& focused);
  // True once the text reads as it was, the selection or caret put back. Where the object
  // offers no direct edit, `undo` (the toolkit's own undo, by keys) takes the insertion back.
  bool put_back(platform::atspi::AtspiWorker& worker, const std::function<bool()>& undo) const;
  // The text holds `inserted` whole (white space aside: a single-line field drops line breaks).
  // Nullopt where it could not be read in time: it may hold a cut-off fragment.
  static std::optional<bool> holds(platform::atspi::AtspiWorker& worker, int watch_id,
                                   const std::string& inserted);

 private:
  int watch_id_ = 0;
  std::string text_;
  platform::atspi::FocusedText focused_;
};

}  // namespace tavio::app::dictation
