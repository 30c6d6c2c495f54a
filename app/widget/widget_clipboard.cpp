/*
 * Builds the copy callback, which opens a clipboard on its first call and reuses it for later
 * ones.
 */
#include "app/widget/widget_clipboard.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/clipboard/clipboard.h"
#include "platform/clipboard/sim/sim_clipboard.h"
#include "platform/clipboard/x11/x11_clipboard.h"

namespace tavio::app::widget {

WidgetController::CopyText desktop_clipboard_copy() {
  // std::function needs a copyable callable, which a mutex and a unique_ptr are not. Holding them
  // behind a shared_ptr also makes copies of the callback use one clipboard.
  struct Shared {
    std::mutex mutex;
    bool opened = false;
    std::unique_ptr<platform::clipboard::Clipboard> clipboard;
  };
  auto shared = std::make_shared<Shared>();
  return [shared](const std::string& text) -> std::expected<void, std::string> {
    // The lock is held through the copy itself, so simultaneous calls run one after another.
    std::lock_guard lock(shared->mutex);
    if (!shared->opened) {
      // Records the attempt, not its success: when opening yields no clipboard, later calls return
      // the error below without trying again.
      shared->opened = true;
      const char* kind = std::getenv("TAVIO_PLATFORM");
      if (kind != nullptr && std::string_view(kind) == "sim") {
        shared->clipboard = std::make_unique<platform::clipboard::SimClipboard>();
      } else {
        shared->clipboard = platform::clipboard::open_x11_clipboard();
      }
    }
    if (!shared->clipboard) return std::unexpected(std::string("no clipboard on this desktop"));
    return platform::clipboard::copy_text_to_clipboard(*shared->clipboard, text,
                                                       platform::clipboard::thread_pause());
  };
}

}  // namespace tavio::app::widget
