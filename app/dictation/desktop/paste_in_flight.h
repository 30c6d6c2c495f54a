#pragma once
// A paste whose keys went out: what it pasted where, what the user had on the clipboard, and
// what is left to do once the target has taken the text. Shared by the paste's own short wait
// and by the watch that goes on when the target takes the text late.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/dictation/desktop/desktop_port.h"
#include "app/dictation/desktop/dictation_desktop.h"

namespace tavio::app::dictation {

// Some programs fetch a paste more than once (a spreadsheet's cell: twice, 100 ms apart), and
// use the last: the paste is over only once the target has been quiet this long.
inline constexpr std::chrono::milliseconds kPasteFetchQuiet{300};

// What follows the target's fetch: the user's clipboard put back; or first the focused text
// read back; or the transcript kept (where it cannot be read back).
enum class AfterPaste : std::uint8_t { restore, read_back, keep_transcript };

struct PasteInFlight {
  DesktopWindow window;
  std::string text;
  AfterPaste after = AfterPaste::restore;
  std::optional<platform::clipboard::ClipboardContent> saved;  // the user's; none: it was empty
  std::unique_ptr<PasteCheck> check;                           // the read-back, where there is one
  std::chrono::steady_clock::time_point keys_sent;
};

// The target took the text and it shows (or cannot be read): the user's clipboard back unless
// the transcript is to stay. `clipboard_paste`.
InsertionMethod conclude_paste(DesktopPort& port, PasteInFlight& paste);

}  // namespace tavio::app::dictation
