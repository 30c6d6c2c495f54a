#pragma once
// The desktop facilities text insertion is built from: windows and their classes, focus, the
// accessibility layer's focused editable text, synthetic paste keys and the clipboard. The X11
// backend and the simulated one implement it; `PortDesktop` holds the insertion rules.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/clipboard/clipboard.h"

namespace tavio::app::dictation {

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
  // The focused accessible object is an editable text: replaces its selection with `text`.
  // False when there is none or it refused.
  virtual bool replace_focused_selection(const std::string& text) = 0;
  // The focused accessible object shows a text caret.
  virtual bool focused_has_caret() = 0;
  virtual std::expected<void, std::string> send_paste_keys() = 0;
  virtual platform::clipboard::Clipboard& clipboard() = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

}  // namespace tavio::app::dictation
