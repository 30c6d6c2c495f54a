#pragma once
// The desktop facilities text insertion is built from: windows and their classes, focus, the
// accessibility layer's focused editable text, synthetic paste keys and the clipboard. The X11
// backend and the simulated one implement it; `PortDesktop` holds the insertion rules.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/clipboard/clipboard.h"

namespace tavio::app::dictation {

// What the accessibility layer says of the keyboard focus in the active window.
enum class FocusedKind : std::uint8_t {
  unknown,        // it cannot be asked (no bus, the process is not on it, the asking failed)
  unanswered,     // the asking ran out of time: what the text would do cannot be confirmed
  no_focus,       // the application answers but nothing of it says it has the focus
  editable_text,  // an editable text that takes a direct replacement of its selection
  text_field,     // takes typing, and so a paste, but offers no direct edit
  terminal,       // typing goes to a program: a paste could run a command
  no_text,        // something that takes no text (a button, a page, a panel)
  canvas,         // a drawing area or canvas without a text (a document its program draws)
};

// What an accepted direct replacement did to the text, read back.
enum class ReplaceOutcome : std::uint8_t {
  replaced,   // the new text stands where the selection was
  unchanged,  // refused, or answered as done with nothing changed
  other,      // the text changed, but not as asked
  unconfirmed,  // asked, with no answer in time: the text may still land, or may not
};

// The focused text as it was before a paste, to tell afterwards whether the paste showed in it.
class PasteCheck {
 public:
  virtual ~PasteCheck() = default;
  // Waits, bounded, for the pasted `text` to show in place of the selection or at the caret.
  // A paste that changed the text otherwise (a fragment of it) is taken back first: `other`
  // finds the text as it was where that could be done.
  virtual ReplaceOutcome pasted(const std::string& text) = 0;
};

struct DesktopWindow {
  std::int64_t id = 0;
  std::uint32_t process_id = 0;  // 0 when the window does not say
  std::string window_class;      // the class part of WM_CLASS
};

class DesktopPort {
 public:
  virtual ~DesktopPort() = default;
  virtual std::optional<DesktopWindow> active_window() = 0;
  virtual std::optional<std::string> process_image_name(std::uint32_t process_id) = 0;
  // The window is open and still the one of `process_id` (0: any process) where the window
  // names its process: a program started after the captured one closed may get its window id.
  virtual bool window_exists(std::int64_t window, std::uint32_t process_id) = 0;
  // Raises and focuses the window; false when it could not be done.
  virtual bool focus_window(std::int64_t window) = 0;
  // A dictation starts: from now on the focus changes matter to the insertion at its end.
  virtual void follow_focus() {}
  virtual FocusedKind focused_kind() = 0;
  // Replaces the selection of the focused editable text with `text`.
  virtual ReplaceOutcome replace_focused_selection(const std::string& text) = 0;
  // Reads the focused text before a paste; null where it cannot be read.
  virtual std::unique_ptr<PasteCheck> check_paste() { return nullptr; }
  // The process holds the master side of a pseudo-terminal: it runs a program in a terminal.
  virtual bool holds_terminal(std::uint32_t process_id) {
    (void)process_id;
    return false;
  }
  virtual std::expected<void, std::string> send_paste_keys() = 0;
  virtual platform::clipboard::Clipboard& clipboard() = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

}  // namespace tavio::app::dictation
