#include "app/dictation/desktop/port_desktop.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/log.h"
#include "base/quoted_text.h"

namespace tavio::app::dictation {
namespace {

constexpr std::string_view kPortDesktopTarget = "app::dictation";
constexpr std::chrono::milliseconds kAfterPaste{150};
// Until the target fetched the text, polled this often, at most this long after the keys: the
// user's text must not be put back before the target took the transcript.
constexpr std::chrono::milliseconds kPastePoll{50};
constexpr std::chrono::milliseconds kPasteWaitEnd{2000};

}  // namespace

bool is_paste_class(std::string_view window_class) {
  static constexpr std::array<std::string_view, 10> kPaste = {
      "firefox", "navigator", "google-chrome", "chromium", "chromium-browser",
      "code",    "libreoffice", "soffice",     "thunderbird", "electron"};
  const auto name = ascii_lowered(window_class);
  return std::find(kPaste.begin(), kPaste.end(), name) != kPaste.end();
}

PortDesktop::PortDesktop(std::shared_ptr<DesktopPort> port, std::uint32_t own_process_id)
    : port_(std::move(port)), own_process_id_(own_process_id) {}

bool PortDesktop::is_own(const DesktopWindow& window) {
  if (window.process_id == 0) return false;
  if (window.process_id == own_process_id_) return true;
  auto name = port_->process_image_name(window.process_id);
  return name && is_own_executable(*name);
}

std::optional<CapturedTarget> PortDesktop::foreground_target() {
  auto window = port_->active_window();
  if (!window || window->process_id == 0) return std::nullopt;
  if (window->process_id == own_process_id_) return std::nullopt;
  auto name = port_->process_image_name(window->process_id);
  if (name && is_own_executable(*name)) return std::nullopt;
  return CapturedTarget{window->process_id, window->id, std::move(name)};
}

std::optional<DesktopWindow> PortDesktop::resolve_target_window(
    const std::optional<CapturedTarget>& target) {
  auto active = port_->active_window();
  if (target && target->window != 0) {
    if (!port_->window_exists(target->window, target->process_id)) {
      TAVIO_WARN(kPortDesktopTarget,
                 "[Dictation] [desktop] captured target window is stale ({}) — dropping to "
                 "clipboard-only",
                 target_log_form(*target));
      return std::nullopt;
    }
    if (!active || active->id != target->window) {
      // The text goes where the user was working, not to whatever came in front since.
      if (!port_->focus_window(target->window)) {
        TAVIO_WARN(kPortDesktopTarget, "[Dictation] [desktop] could not focus the captured target ({}) — "
                            "dropping to clipboard-only",
                   target_log_form(*target));
        return std::nullopt;
      }
      TAVIO_INFO(kPortDesktopTarget, "[Dictation] [desktop] focused the captured target ({})",
                 target_log_form(*target));
      active = port_->active_window();
    }
    return active;
  }
  if (active && is_own(*active)) {
    TAVIO_WARN(kPortDesktopTarget,
               "[Dictation] [desktop] frontmost is Tavio with no captured target — dropping to "
               "clipboard-only");
    return std::nullopt;
  }
  return active;
}

std::expected<InsertionMethod, std::string> PortDesktop::insert_text(
    const std::optional<CapturedTarget>& target, const std::string& text) {
  auto window = resolve_target_window(target);
  if (window) {
    TAVIO_INFO(kPortDesktopTarget, "[Dictation] [desktop] Focused window class: {}",
               quoted_text(window->window_class));
    if (is_paste_class(window->window_class)) {
      TAVIO_INFO(kPortDesktopTarget, "[Dictation] [desktop] Known paste class — clipboard paste path");
      return paste_preserving_clipboard(text);
    }
    if (port_->replace_focused_selection(text)) {
      TAVIO_DEBUG(kPortDesktopTarget, "[Dictation] [desktop] Inserted {} chars into the focused editable text "
                           "(clipboard-free)",
                  text.size());
      return InsertionMethod::replace_selection;
    }
  }
  const bool caret = window && port_->focused_has_caret();
  TAVIO_INFO(kPortDesktopTarget, "[Dictation] [desktop] Caret detection: {}", caret);
  if (caret) return paste_preserving_clipboard(text);
  return copy_only(text);
}

std::expected<InsertionMethod, std::string> PortDesktop::copy_only(const std::string& text) {
  TAVIO_INFO(kPortDesktopTarget, "[Dictation] [desktop] No text field detected — copying transcript to clipboard");
  auto pause = [this](std::chrono::milliseconds d) { port_->pause(d); };
  auto copied = platform::clipboard::copy_text_to_clipboard(port_->clipboard(), text, pause);
  if (!copied) return std::unexpected(std::move(copied.error()));
  return InsertionMethod::clipboard_copy;
}

std::expected<InsertionMethod, std::string> PortDesktop::paste_preserving_clipboard(
    const std::string& text) {
  auto& clipboard = port_->clipboard();
  std::optional<std::string> saved;
  if (auto content = clipboard.read()) {
    if (content->other_formats && !content->text) {
      // Only text can be put back: pasting would destroy the user's image or files.
      TAVIO_INFO(kPortDesktopTarget, "[Dictation] [desktop] Clipboard holds no text — copy only, no paste");
      return copy_only(text);
    }
    if (content->text && !content->text->empty()) saved = std::move(content->text);
  }
  TAVIO_DEBUG(kPortDesktopTarget, "[Dictation] [desktop] Saved clipboard: {}",
              saved ? std::to_string(saved->size()) + " chars" : std::string("empty/non-text"));
  auto pause = [this](std::chrono::milliseconds d) { port_->pause(d); };
  if (auto set = platform::clipboard::set_clipboard_text(clipboard, text, pause); !set) {
    TAVIO_ERROR(kPortDesktopTarget, "[Dictation] [desktop] Clipboard write failed: {}", set.error());
    return std::unexpected(std::move(set.error()));
  }
  const auto fetches_before = clipboard.text_fetches();
  if (auto keys = port_->send_paste_keys(); !keys) {
    TAVIO_ERROR(kPortDesktopTarget, "[Dictation] [desktop] Ctrl+V simulation failed: {}", keys.error());
    return std::unexpected(std::move(keys.error()));
  }
  port_->pause(kAfterPaste);
  auto waited = kAfterPaste;
  while (fetches_before && waited < kPasteWaitEnd && clipboard.text_fetches() == fetches_before) {
    TAVIO_DEBUG(kPortDesktopTarget, "[Dictation] [desktop] Clipboard text not fetched yet, waiting...");
    port_->pause(kPastePoll);
    waited += kPastePoll;
  }
  TAVIO_DEBUG(kPortDesktopTarget, "[Dictation] [desktop] Post-paste wait complete ({}ms)", waited.count());
  if (saved) {
    if (auto restored = platform::clipboard::set_clipboard_text(clipboard, *saved, pause)) {
      TAVIO_DEBUG(kPortDesktopTarget, "[Dictation] [desktop] Restored clipboard ({} chars)", saved->size());
    } else {
      TAVIO_WARN(kPortDesktopTarget, "[Dictation] [desktop] Failed to restore clipboard: {}", restored.error());
    }
  } else {
    (void)clipboard.clear();
    TAVIO_DEBUG(kPortDesktopTarget, "[Dictation] [desktop] Cleared clipboard (was empty)");
  }
  TAVIO_DEBUG(kPortDesktopTarget, "[Dictation] [desktop] Pasted {} chars with clipboard preserved", text.size());
  return InsertionMethod::clipboard_paste;
}

}  // namespace tavio::app::dictation
