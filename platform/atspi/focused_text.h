#pragma once
// The text operations dictation needs on the accessibility tree: what has the keyboard focus in
// one application, whether it is an editable text, where its caret and selection are, and
// replacing the selection (or inserting at the caret) with new text. Each call is one job on the
// worker; offsets count characters, as the accessibility interfaces do.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/atspi/atspi_error.h"
#include "platform/atspi/atspi_worker.h"

namespace tavio::platform::atspi {

struct TextRange {
  int start = 0;
  int end = 0;  // exclusive
  bool operator==(const TextRange&) const = default;
};

struct FocusedText {
  std::string role;                   // the focused object's role name ("text", "entry"…)
  bool editable = false;              // it takes typing: a text in the editable state
  bool direct_edit = false;           // editable, and it offers the editable-text interface
  bool terminal = false;              // a terminal (typing goes to a program, not to a text)
  std::optional<int> caret;           // where the caret is, when it shows one
  std::optional<TextRange> selection;  // its first non-empty selection
};

// What the accessibility tree says about the keyboard focus in one application.
struct FocusProbe {
  bool application = false;          // the process is on the accessibility bus
  bool focus = false;                // one of its objects has the keyboard focus
  std::optional<FocusedText> text;   // that object as a text, when it offers one
  bool canvas = false;  // no text: a drawing area or canvas (a document drawn by its program)
};

// Starts listening to the applications' focus events, without waiting for it: the focus search
// then knows where the focus went since.
void watch_focus(AtspiWorker& worker);

// The focused object of the application running as `process_id`, in its active window.
std::expected<FocusProbe, AtspiError> focused_text(AtspiWorker& worker, std::uint32_t process_id,
                                                   std::chrono::milliseconds deadline);

// What the text shows after a replacement was accepted: some toolkits answer an edit as done
// and change nothing.
enum class EditOutcome {
  done,       // the new text stands where the selection (or the caret) was
  unchanged,  // the text is as it was before
  other,      // the text changed, but not as asked
};

// Replaces the selection of that application's focused editable text with `text` (inserts at
// the caret when nothing is selected), puts the caret after the new text and reads the text
// back, waiting a bounded time for the toolkit to apply it. The selection is removed only once
// the new text stands after it. Failed when the focused object offers no direct edit or the
// application refused it (the text then is as it was).
std::expected<EditOutcome, AtspiError> replace_focused_selection(
    AtspiWorker& worker, std::uint32_t process_id, const std::string& text,
    std::chrono::milliseconds deadline);

}  // namespace tavio::platform::atspi
