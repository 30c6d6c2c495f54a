#pragma once
// Text insertion and target capture over a `DesktopPort`. Method, in order: a terminal gets copy
// only; then the accessibility layer's focused object decides where it answers (an editable
// text has its selection replaced and read back, a field that only takes typing gets a paste
// read back too, a drawn document a paste, anything else copy only; one that does not answer
// in time, or a text that cannot be read before its paste, copy only); otherwise a window class
// known to take pasted text gets a paste, a process running a pseudo-terminal copy only, a window
// whose process cannot be examined (it names none, or one of another machine) copy only too, and
// a process that cannot be asked a paste. A paste counts by what the target did: its own client
// fetched the text and, where it can be read, the text shows. One the target has not taken when
// the insertion must answer is pending: the transcript stays on the clipboard until the target
// fetches it (or someone else takes the clipboard), and the outcome is told then.
// The captured target is focused before anything is inserted, so the text lands where the user
// was working even when this program's own window came to the front.

#include <sys/types.h>

#include <memory>
#include <mutex>

#include "app/dictation/desktop/desktop_port.h"
#include "app/dictation/desktop/dictation_desktop.h"
#include "app/dictation/desktop/late_paste.h"
#include "app/dictation/desktop/paste_in_flight.h"

namespace tavio::app::dictation {

class PortDesktop final : public DictationDesktop {
 public:
  // `own_process_id`: this program's process, whose windows are never a target.
  PortDesktop(std::shared_ptr<DesktopPort> port, std::uint32_t own_process_id);

  std::optional<CapturedTarget> foreground_target() override;
  using DictationDesktop::insert_text;
  std::expected<InsertionMethod, std::string> insert_text(
      const std::optional<CapturedTarget>& target, const std::string& text,
      Settled settled) override;

  void follow_focus() override { port_->follow_focus(); }
  void hand_over_clipboard_at_exit() override;

  DesktopPort& port() { return *port_; }

 private:
  bool is_own(const DesktopWindow& window);
  std::optional<DesktopWindow> resolve_target_window(const std::optional<CapturedTarget>& target);
  std::expected<InsertionMethod, std::string> insert_into(
      const std::optional<CapturedTarget>& target, const std::string& text,
      const Settled& settled);
  std::expected<InsertionMethod, std::string> replace_or_fall_back(const DesktopWindow& window,
                                                                   const std::string& text,
                                                                   const Settled& settled);
  std::expected<InsertionMethod, std::string> paste_preserving_clipboard(
      const DesktopWindow& window, const std::string& text, AfterPaste after,
      const Settled& settled);
  struct FetchSeen {
    bool fetched = false;
    std::uint64_t count = 0;  // the target's fetches counted when the wait ended
  };
  // After the paste keys: fetched once the target's own client fetched the text and then
  // stopped fetching; not when it fetched nothing in time.
  FetchSeen await_fetch(const DesktopWindow& window,
                        const std::optional<platform::clipboard::TextFetches>& before);
  std::expected<InsertionMethod, std::string> copy_only(const std::string& text);
  // Ends a paste still pending (its transcript stays); what the user had before it is kept for
  // the next paste to put back.
  void end_late_paste(const char* why);

  std::shared_ptr<DesktopPort> port_;
  std::uint32_t own_process_id_;
  std::mutex late_mutex_;
  std::unique_ptr<LatePaste> late_;
  // The user's clipboard from before a pending paste that a new insertion ended, while the
  // clipboard still holds that paste's transcript: what this insertion puts back.
  std::optional<std::optional<platform::clipboard::ClipboardContent>> inherited_;
};

// Window classes (lower case) whose text fields take a paste but expose no usable editable text.
bool is_paste_class(std::string_view window_class);
// Window classes of terminal emulators (ASCII case ignored).
bool is_terminal_class(std::string_view window_class);

}  // namespace tavio::app::dictation
