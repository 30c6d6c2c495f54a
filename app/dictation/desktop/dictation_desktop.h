#pragma once
// What dictation needs of the user's desktop: which application is in front when a dictation
// starts, and putting the final text into it. Every call may block (X server round trips,
// clipboard hand-over, synthetic keys), so callers run them on the blocking pool.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/dictation/dictation_state.h"

namespace tavio::app::dictation {

enum class InsertionMethod : std::uint8_t {
  replace_selection,  // the focused editable text took it directly; the clipboard is untouched
  clipboard_paste,    // pasted with the user's clipboard text saved and put back
  clipboard_copy,     // left on the clipboard for the user to paste
  // The paste keys went out but the target has not taken the text yet: the transcript stays on
  // the clipboard until it does, and the outcome (paste or copy) is told once it is known.
  clipboard_paste_pending,
};

// "replace-selection", "clipboard-paste", "clipboard-copy", "clipboard-paste-pending".
std::string_view insertion_method_name(InsertionMethod method);

class DictationDesktop {
 public:
  virtual ~DictationDesktop() = default;
  // The foreground application, or none when there is no foreground window or its process is
  // unknown.
  virtual std::optional<CapturedTarget> foreground_target() = 0;
  // The outcome of a pending paste, once the target fetched the text (or someone else took the
  // clipboard, or the program ends): `clipboard_paste` or `clipboard_copy`. Called once, on a
  // thread of the desktop's own.
  using Settled = std::function<void(InsertionMethod)>;
  // Inserts `text` unchanged; `target` is the application captured at dictation start.
  virtual std::expected<InsertionMethod, std::string> insert_text(
      const std::optional<CapturedTarget>& target, const std::string& text,
      Settled settled) = 0;
  std::expected<InsertionMethod, std::string> insert_text(
      const std::optional<CapturedTarget>& target, const std::string& text) {
    return insert_text(target, text, {});
  }
  // Starts following the applications' focus, without waiting; later calls do nothing more.
  virtual void follow_focus() {}
  // Hands what this program holds on the clipboard to a clipboard manager (bounded).
  virtual void hand_over_clipboard_at_exit() {}
};

// A copy with the ASCII letters A to Z lowered; other bytes stay as they are.
std::string ascii_lowered(std::string_view text);

// True for this program's own executable names (ASCII case ignored).
bool is_own_executable(std::string_view file_name);

// "TargetApp { process_id: 42, window: 7, executable_name: Some(\"gedit\") }"
std::string target_log_form(const CapturedTarget& target);

}  // namespace tavio::app::dictation
