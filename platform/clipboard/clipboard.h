#pragma once
// The desktop clipboard as dictation and the widget's copy use it: read what is there (text, or
// only something else), replace it with one text, empty it. Every call may block briefly.
// A write that finds the clipboard held by someone else fails with `busy`, which callers retry.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tavio::platform::clipboard {

struct ClipboardError {
  bool busy = false;  // another client holds the clipboard; worth another attempt
  std::string text;
};

struct ClipboardContent {
  std::optional<std::string> text;  // the clipboard's text, when it offers one
  bool other_formats = false;       // it offers something that is not text (an image, files)
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::expected<ClipboardContent, ClipboardError> read() = 0;
  virtual std::expected<void, ClipboardError> write_text(const std::string& text) = 0;
  virtual std::expected<void, ClipboardError> clear() = 0;
  // How often other programs have fetched the text this client put there (an INCR transfer
  // counts once it ended); nullopt when the clipboard cannot tell. A paste waits for it.
  virtual std::optional<std::uint64_t> text_fetches() { return std::nullopt; }
};

using Pause = std::function<void(std::chrono::milliseconds)>;
// A real pause of the calling thread.
Pause thread_pause();

// Replaces the content with `text`: three attempts 100 ms apart while the clipboard is busy,
// then "Failed to open clipboard after retries". Other failures are returned at once.
std::expected<void, std::string> set_clipboard_text(Clipboard& clipboard, const std::string& text,
                                                    const Pause& pause);
// The same, logged, for the user to paste by hand.
std::expected<void, std::string> copy_text_to_clipboard(Clipboard& clipboard,
                                                        const std::string& text, const Pause& pause);

}  // namespace tavio::platform::clipboard
