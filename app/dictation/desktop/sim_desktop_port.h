#pragma once
// A desktop in memory for tests and TAVIO_PLATFORM=sim: windows with a process, a class, an
// optional editable text with a caret, one active window, a simulated clipboard. A paste key
// press fetches the clipboard's text and appends it to the active window's text; every step is
// logged in order.

#include <map>
#include <mutex>
#include <vector>

#include "app/dictation/desktop/desktop_port.h"
#include "platform/clipboard/sim/sim_clipboard.h"

namespace tavio::app::dictation {

struct SimWindow {
  DesktopWindow window;
  std::optional<std::string> image_name;
  bool editable = false;   // exposes an editable text to the accessibility layer
  bool caret = false;      // shows a caret (a text field that only takes pastes, say)
  std::string text;        // what was typed, replaced or pasted into it
  bool accessible = true;  // on the accessibility bus: its focus can be asked for
  bool terminal = false;   // its focused object is a terminal
  ReplaceOutcome edit = ReplaceOutcome::replaced;  // what a direct replacement does
  bool canvas = false;           // its focused object is a drawing area without a text
  bool pseudo_terminal = false;  // its process holds a pseudo-terminal's master side
  bool refuses_paste = false;    // fetches a paste, and its text stays as it was
  int refetches = 0;             // fetches the paste again in each of that many later pauses
  bool answers = true;           // on the bus, its calls answer in time
  bool readable = true;          // its text can be read before a paste
};

class SimDesktopPort final : public DesktopPort {
 public:
  void add_window(SimWindow window);
  void activate(std::int64_t window);
  void close_window(std::int64_t window);
  void fail_paste_keys_with(std::optional<std::string> text);
  // Paste keys reach the window but it does not fetch the clipboard (a program that hangs).
  void ignore_pastes(bool ignore);
  // Another client (a clipboard manager) fetches every paste as well, under its own window.
  void add_bystander(std::int64_t window);
  std::string window_text(std::int64_t window) const;
  std::vector<std::string> events() const;
  platform::clipboard::SimClipboard& sim_clipboard() { return clipboard_; }

  std::optional<DesktopWindow> active_window() override;
  std::optional<std::string> process_image_name(std::uint32_t process_id) override;
  bool window_exists(std::int64_t window, std::uint32_t process_id) override;
  bool focus_window(std::int64_t window) override;
  FocusedKind focused_kind() override;
  ReplaceOutcome replace_focused_selection(const std::string& text) override;
  std::unique_ptr<PasteCheck> check_paste() override;
  bool holds_terminal(std::uint32_t process_id) override;
  std::expected<void, std::string> send_paste_keys() override;
  platform::clipboard::Clipboard& clipboard() override { return clipboard_; }
  void pause(std::chrono::milliseconds duration) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::int64_t, SimWindow> windows_;
  std::optional<std::int64_t> active_;
  std::optional<std::string> paste_failure_;
  bool ignore_pastes_ = false;
  std::optional<std::int64_t> bystander_;
  std::vector<std::string> events_;
  platform::clipboard::SimClipboard clipboard_;
};

}  // namespace tavio::app::dictation
