#pragma once
// Text insertion and target capture over a `DesktopPort`. Method, in order: a terminal gets copy
// only; then the accessibility layer's focused object decides where it answers (an editable
// text has its selection replaced and read back, a field that only takes typing gets a paste
// read back too, a drawn document a paste, anything else copy only); otherwise a window class
// known to take pasted text gets a paste, a process running a pseudo-terminal copy only, a window
// whose process cannot be examined (it names none, or one of another machine) copy only too, and
// a process that cannot be asked a paste. A paste the target's own client did not fetch, or that
// does not show where it can be read, is copy only: the transcript stays on the clipboard.
// The captured target is focused before anything is inserted, so the text lands where the user
// was working even when this program's own window came to the front.

#include <sys/types.h>

#include <memory>

#include "app/dictation/desktop/desktop_port.h"
#include "app/dictation/desktop/dictation_desktop.h"

namespace tavio::app::dictation {

class PortDesktop final : public DictationDesktop {
 public:
  // `own_process_id`: this program's process, whose windows are never a target.
  PortDesktop(std::shared_ptr<DesktopPort> port, std::uint32_t own_process_id);

  std::optional<CapturedTarget> foreground_target() override;
  std::expected<InsertionMethod, std::string> insert_text(
      const std::optional<CapturedTarget>& target, const std::string& text) override;

  void follow_focus() override { port_->follow_focus(); }
  void hand_over_clipboard_at_exit() override { port_->clipboard().hand_over_at_exit(); }

  DesktopPort& port() { return *port_; }

 private:
  bool is_own(const DesktopWindow& window);
  std::optional<DesktopWindow> resolve_target_window(const std::optional<CapturedTarget>& target);
  // What follows a paste the target fetched: the user's clipboard put back; or first the
  // focused text read back (unchanged, the transcript stays); or the transcript kept.
  enum class AfterPaste : std::uint8_t { restore, read_back, keep_transcript };
  std::expected<InsertionMethod, std::string> replace_or_fall_back(const DesktopWindow& window,
                                                                   const std::string& text);
  std::expected<InsertionMethod, std::string> paste_preserving_clipboard(
      const DesktopWindow& window, const std::string& text, AfterPaste after);
  // After the paste keys: true once the target's own client fetched the text and then stopped
  // fetching, false when it fetched nothing in time.
  bool await_fetch(const DesktopWindow& window,
                   const std::optional<platform::clipboard::TextFetches>& before);
  std::expected<InsertionMethod, std::string> copy_only(const std::string& text);

  std::shared_ptr<DesktopPort> port_;
  std::uint32_t own_process_id_;
};

// Window classes (lower case) whose text fields take a paste but expose no usable editable text.
bool is_paste_class(std::string_view window_class);
// Window classes of terminal emulators (ASCII case ignored).
bool is_terminal_class(std::string_view window_class);

}  // namespace tavio::app::dictation
