/*
 * Writes to the clipboard through one retry loop, which the text and content setters share. Only a
 * busy clipboard is tried again, and the caller supplies the pause between attempts, so the
 * waiting can be replaced.
 */
#include "platform/clipboard/clipboard.h"

#include <thread>

#include "base/log.h"

namespace tavio::platform::clipboard {
namespace {

constexpr std::string_view kTarget = "app::dictation";
constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kRetryPause{100};

}  // namespace

Pause thread_pause() {
  return [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

namespace {

// Takes the write as a callable, which must be repeatable because it may run up to three times.
template <class Write>
std::expected<void, std::string> write_with_retries(const Write& write, const Pause& pause) {
  for (int attempt = 1;; ++attempt) {
    auto written = write();
    if (written) return {};
    if (!written.error().busy) return std::unexpected(std::move(written.error().text));
    // Tested before the pause, so the last failure returns without waiting. Three busy attempts
    // cost two pauses, 200 ms in all.
    if (attempt == kAttempts)
      return std::unexpected(std::string("Failed to open clipboard after retries"));
    TAVIO_DEBUG(kTarget, "[Dictation] [clipboard] Clipboard busy (attempt {}), retrying...",
                attempt);
    pause(kRetryPause);
  }
}

}  // namespace

std::expected<void, std::string> set_clipboard_text(Clipboard& clipboard, const std::string& text,
                                                    const Pause& pause) {
  return write_with_retries([&] { return clipboard.write_text(text); }, pause);
}

std::expected<void, std::string> set_clipboard_content(Clipboard& clipboard,
                                                       const ClipboardContent& content,
                                                       const Pause& pause) {
  return write_with_retries([&] { return clipboard.write_content(content); }, pause);
}

std::expected<void, std::string> copy_text_to_clipboard(Clipboard& clipboard,
                                                        const std::string& text,
                                                        const Pause& pause) {
  auto set = set_clipboard_text(clipboard, text, pause);
  // The failure is logged and also returned unchanged, so the caller can still tell the user.
  if (!set) {
    TAVIO_ERROR(kTarget, "[Dictation] [clipboard] Clipboard write failed: {}", set.error());
    return set;
  }
  TAVIO_DEBUG(kTarget,
              "[Dictation] [clipboard] Copied {} chars to clipboard (no paste — not in text field)",
              text.size());
  return {};
}

}  // namespace tavio::platform::clipboard
