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
#include <vector>

namespace tavio::platform::clipboard {

struct ClipboardError {
  bool busy = false;  // another client holds the clipboard; worth another attempt
  std::string text;
};

// One form the clipboard's owner offered, as it gave it: put back as it was, every program
// that reads the clipboard later finds what it found before.
struct ClipboardForm {
  std::string target;  // the name it is asked for by ("text/html", "UTF8_STRING"…)
  std::string type;    // the name of the type it came as
  int format = 8;      // 8, 16 or 32 bits a unit
  std::string bytes;
  bool operator==(const ClipboardForm&) const = default;
};

struct ClipboardContent {
  std::optional<std::string> text;  // the clipboard's text, when it offers one
  bool other_formats = false;       // it offers something that is not text (an image, files)
  // The forms it offered that could be read; empty when none could (then only `text` can be
  // put back).
  std::vector<ClipboardForm> forms = {};
  // The names of the forms it offered that were not read (too many, too large, too slow, or
  // refused by their owner): put back, the clipboard lacks these.
  std::vector<std::string> dropped = {};
};

// Fetches of the text this client put on the clipboard by one other program.
struct TextFetches {
  std::uint64_t count = 0;
  std::chrono::steady_clock::time_point last{};  // when the latest one ended
  bool operator==(const TextFetches&) const = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::expected<ClipboardContent, ClipboardError> read() = 0;
  virtual std::expected<void, ClipboardError> write_text(const std::string& text) = 0;
  virtual std::expected<void, ClipboardError> clear() = 0;
  // Puts back what `read` gave: every form where it has them, else its text, else nothing.
  virtual std::expected<void, ClipboardError> write_content(const ClipboardContent& content) {
    if (content.text) return write_text(*content.text);
    return clear();
  }
  // The fetches of the text this client put there by the program that made `window`: its X
  // client, or another connection of the same process (an INCR transfer counts once it ended);
  // nullopt when the clipboard cannot tell. A paste waits for the target's own fetches: a
  // clipboard manager fetches too.
  virtual std::optional<TextFetches> text_fetches_by(std::int64_t window) {
    (void)window;
    return std::nullopt;
  }
  // This client still holds what it last wrote: nobody (the user, another program) has taken
  // the clipboard since.
  virtual bool holds_own_content() { return true; }
  // The program ends: a clipboard manager, where one runs, is handed what this client owns, so
  // the user's clipboard outlives it. Bounded; does nothing where there is no manager.
  virtual void hand_over_at_exit() {}
};

using Pause = std::function<void(std::chrono::milliseconds)>;
// A real pause of the calling thread.
Pause thread_pause();

// Replaces the content with `text`: three attempts 100 ms apart while the clipboard is busy,
// then "Failed to open clipboard after retries". Other failures are returned at once.
std::expected<void, std::string> set_clipboard_text(Clipboard& clipboard, const std::string& text,
                                                    const Pause& pause);
// Puts back what `Clipboard::read` gave, with the same retries.
std::expected<void, std::string> set_clipboard_content(Clipboard& clipboard,
                                                       const ClipboardContent& content,
                                                       const Pause& pause);
// The text, logged, for the user to paste by hand.
std::expected<void, std::string> copy_text_to_clipboard(Clipboard& clipboard,
                                                        const std::string& text,
                                                        const Pause& pause);

}  // namespace tavio::platform::clipboard
