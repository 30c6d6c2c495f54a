#include "app/dictation/desktop/paste_in_flight.h"

#include <algorithm>

#include "base/log.h"

namespace tavio::app::dictation {
namespace {

constexpr std::string_view kFlightTarget = "app::dictation";

}  // namespace

InsertionMethod conclude_paste(DesktopPort& port, PasteInFlight& paste) {
  auto& clipboard = port.clipboard();
  if (paste.after == AfterPaste::keep_transcript) {
    TAVIO_DEBUG(kFlightTarget,
                "[Dictation] [desktop] Pasted {} chars; the transcript stays on the clipboard",
                paste.text.size());
    return InsertionMethod::clipboard_paste;
  }
  auto pause = [&port](std::chrono::milliseconds d) { port.pause(d); };
  if (paste.saved) {
    const auto& saved = *paste.saved;
    if (auto restored = platform::clipboard::set_clipboard_content(clipboard, saved, pause)) {
      TAVIO_DEBUG(kFlightTarget, "[Dictation] [desktop] Restored clipboard ({} forms)",
                  std::max<std::size_t>(saved.forms.size(), 1));
      // Form names ("image/tiff"), never their content.
      if (!saved.dropped.empty()) {
        std::string names;
        for (const auto& name : saved.dropped) names += (names.empty() ? "" : ", ") + name;
        TAVIO_WARN(kFlightTarget,
                   "[Dictation] [desktop] Clipboard forms not restored (they could not be read): "
                   "{}",
                   names);
      }
    } else {
      TAVIO_WARN(kFlightTarget, "[Dictation] [desktop] Failed to restore clipboard: {}",
                 restored.error());
    }
  } else {
    (void)clipboard.clear();
    TAVIO_DEBUG(kFlightTarget, "[Dictation] [desktop] Cleared clipboard (was empty)");
  }
  TAVIO_DEBUG(kFlightTarget, "[Dictation] [desktop] Pasted {} chars with clipboard preserved",
              paste.text.size());
  return InsertionMethod::clipboard_paste;
}

}  // namespace tavio::app::dictation
