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
// A target that keeps fetching is let go this long after the keys.
constexpr std::chrono::milliseconds kFetchingEnd{4000};

}  // namespace

bool is_paste_class(std::string_view window_class) {
  static constexpr std::array<std::string_view, 10> kPaste = {
      "firefox", "navigator",   "google-chrome", "chromium",    "chromium-browser",
      "code",    "libreoffice", "soffice",       "thunderbird", "electron"};
  const auto name = ascii_lowered(window_class);
  return std::find(kPaste.begin(), kPaste.end(), name) != kPaste.end();
}

bool is_terminal_class(std::string_view window_class) {
  static constexpr std::array<std::string_view, 22> kTerminals = {
      "xterm",       "uxterm",         "urxvt",
      "rxvt",        "gnome-terminal", "gnome-terminal-server",
      "konsole",     "xfce4-terminal", "mate-terminal",
      "lxterminal",  "qterminal",      "terminator",
      "tilix",       "kitty",          "alacritty",
      "wezterm",     "foot",           "st-256color",
      "terminology", "sakura",         "guake",
      "tilda"};
  const auto name = ascii_lowered(window_class);
  return std::find(kTerminals.begin(), kTerminals.end(), name) != kTerminals.end();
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
  port_->follow_focus();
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
        TAVIO_WARN(kPortDesktopTarget,
                   "[Dictation] [desktop] could not focus the captured target ({}) — "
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

void PortDesktop::end_late_paste(const char* why) {
  std::lock_guard lock(late_mutex_);
  if (!late_) return;
  inherited_ = late_->end(why);
  late_.reset();
}

void PortDesktop::hand_over_clipboard_at_exit() {
  end_late_paste("the program ends");
  port_->clipboard().hand_over_at_exit();
}

std::expected<InsertionMethod, std::string> PortDesktop::insert_text(
    const std::optional<CapturedTarget>& target, const std::string& text, Settled settled) {
  // The keys of a pending paste may still be read: from here on they paste this text.
  end_late_paste("a later dictation's text replaces it");
  auto method = insert_into(target, text, settled);
  // An insertion that did not go through the clipboard leaves the ended paste's transcript
  // there, as its copy-only outcome told: its keys may still be read, and must not paste the
  // user's own content.
  inherited_.reset();
  return method;
}

std::expected<InsertionMethod, std::string> PortDesktop::insert_into(
    const std::optional<CapturedTarget>& target, const std::string& text,
    const Settled& settled) {
  auto window = resolve_target_window(target);
  if (!window) {
    TAVIO_INFO(kPortDesktopTarget, "[Dictation] [desktop] Caret detection: false");
    return copy_only(text);
  }
  TAVIO_INFO(kPortDesktopTarget, "[Dictation] [desktop] Focused window class: {}",
             quoted_text(window->window_class));
  // A terminal takes Ctrl+V as a control byte, and a line break in the text would run a command.
  if (is_terminal_class(window->window_class)) {
    TAVIO_INFO(kPortDesktopTarget, "[Dictation] [desktop] Terminal window — copy only, no keys");
    return copy_only(text);
  }
  // What the accessibility layer sees comes before the class lists: a browser window without a
  // text field focused takes no paste, and an editable text takes the text directly.
  const FocusedKind focused = port_->focused_kind();
  switch (focused) {
    case FocusedKind::terminal:
      TAVIO_INFO(kPortDesktopTarget, "[Dictation] [desktop] Focused terminal — copy only, no keys");
      return copy_only(text);
    case FocusedKind::no_text:
      TAVIO_INFO(kPortDesktopTarget,
                 "[Dictation] [desktop] Focused object takes no text — no paste");
      return copy_only(text);
    case FocusedKind::text_field:
      TAVIO_INFO(kPortDesktopTarget,
                 "[Dictation] [desktop] Focused text field without direct edit — clipboard paste "
                 "path");
      return paste_preserving_clipboard(*window, text, AfterPaste::read_back, settled);
    case FocusedKind::editable_text:
      return replace_or_fall_back(*window, text, settled);
    case FocusedKind::canvas:
      // A document its program draws takes a paste but cannot be read back: only the target's
      // own fetch says it took the text, and the text stays on the clipboard in case it refused.
      TAVIO_INFO(kPortDesktopTarget,
                 "[Dictation] [desktop] Focused drawing area without text — clipboard paste, "
                 "transcript kept on the clipboard");
      return paste_preserving_clipboard(*window, text, AfterPaste::keep_transcript, settled);
    case FocusedKind::unanswered:
      // A paste nothing reads back could destroy the user's selection in a field that refuses
      // it, and be answered as done.
      TAVIO_WARN(kPortDesktopTarget,
                 "[Dictation] [desktop] The focused application did not answer the accessibility "
                 "bus in time — copy only, no keys");
      return copy_only(text);
    case FocusedKind::unknown:
    case FocusedKind::no_focus:
      break;
  }
  if (is_paste_class(window->window_class)) {
    TAVIO_INFO(kPortDesktopTarget,
               "[Dictation] [desktop] Known paste class — clipboard paste path");
    return paste_preserving_clipboard(*window, text, AfterPaste::restore, settled);
  }
  // A terminal whose class no list knows and that is off the accessibility bus still shows by
  // what it runs: a program on the master side of a pseudo-terminal.
  if (focused == FocusedKind::unknown && port_->holds_terminal(window->process_id)) {
    TAVIO_INFO(kPortDesktopTarget,
               "[Dictation] [desktop] Window runs a pseudo-terminal — copy only, no keys");
    return copy_only(text);
  }
  // A window that names no process cannot be examined: it may be a terminal, and a paste there
  // is a control byte and maybe a command run.
  if (focused == FocusedKind::unknown && window->process_id == 0) {
    TAVIO_INFO(kPortDesktopTarget,
               "[Dictation] [desktop] Window names no process — may be a terminal, copy only, "
               "no keys");
    return copy_only(text);
  }
  // Nothing answers for an application off the accessibility bus: its focused window may take a
  // paste. One that answers with nothing focused has no caret.
  const bool caret = focused == FocusedKind::unknown;
  TAVIO_INFO(kPortDesktopTarget, "[Dictation] [desktop] Caret detection: {}", caret);
  if (caret) return paste_preserving_clipboard(*window, text, AfterPaste::restore, settled);
  return copy_only(text);
}

std::expected<InsertionMethod, std::string> PortDesktop::replace_or_fall_back(
    const DesktopWindow& window, const std::string& text, const Settled& settled) {
  TAVIO_INFO(kPortDesktopTarget, "[Dictation] [desktop] Editable text — replacing its selection");
  switch (port_->replace_focused_selection(text)) {
    case ReplaceOutcome::replaced:
      TAVIO_DEBUG(kPortDesktopTarget,
                  "[Dictation] [desktop] Inserted {} chars into the focused editable text "
                  "(clipboard-free)",
                  text.size());
      return InsertionMethod::replace_selection;
    case ReplaceOutcome::unchanged:
      TAVIO_WARN(kPortDesktopTarget,
                 "[Dictation] [desktop] The editable text did not change — pasting instead");
      return paste_preserving_clipboard(window, text, AfterPaste::read_back, settled);
    case ReplaceOutcome::unconfirmed:
      // A replacement still on its way could land after a paste: the text would show twice.
      TAVIO_WARN(kPortDesktopTarget,
                 "[Dictation] [desktop] The replacement was not confirmed — copy only, no paste");
      return copy_only(text);
    case ReplaceOutcome::other:
      break;
  }
  // Something changed, not as asked: a paste could put the text in twice.
  TAVIO_WARN(kPortDesktopTarget,
             "[Dictation] [desktop] The editable text changed otherwise than asked — copy only");
  return copy_only(text);
}

std::expected<InsertionMethod, std::string> PortDesktop::copy_only(const std::string& text) {
  TAVIO_INFO(kPortDesktopTarget,
             "[Dictation] [desktop] No text field detected — copying transcript to clipboard");
  auto pause = [this](std::chrono::milliseconds d) { port_->pause(d); };
  auto copied = platform::clipboard::copy_text_to_clipboard(port_->clipboard(), text, pause);
  if (!copied) return std::unexpected(std::move(copied.error()));
  return InsertionMethod::clipboard_copy;
}

PortDesktop::FetchSeen PortDesktop::await_fetch(
    const DesktopWindow& window, const std::optional<platform::clipboard::TextFetches>& before) {
  auto& clipboard = port_->clipboard();
  port_->pause(kAfterPaste);
  auto waited = kAfterPaste;
  if (!before) return {true, 0};  // a clipboard that cannot tell: the keys are taken as a paste
  std::uint64_t seen = before->count;
  std::optional<std::chrono::milliseconds> last_fetch;
  for (;;) {
    const auto now = clipboard.text_fetches_by(window.id).value_or(*before);
    if (now.count != seen) {
      seen = now.count;
      last_fetch = waited;
    }
    if (last_fetch && waited - *last_fetch >= kPasteFetchQuiet) break;
    if (!last_fetch && waited >= kPasteWaitEnd) break;
    if (waited >= kFetchingEnd) break;
    if (last_fetch) {
      TAVIO_DEBUG(kPortDesktopTarget, "[Dictation] [desktop] Target still fetching, waiting...");
    } else {
      TAVIO_DEBUG(kPortDesktopTarget,
                  "[Dictation] [desktop] Clipboard text not fetched yet, waiting...");
    }
    port_->pause(kPastePoll);
    waited += kPastePoll;
  }
  TAVIO_DEBUG(kPortDesktopTarget, "[Dictation] [desktop] Post-paste wait complete ({}ms)",
              waited.count());
  return {last_fetch.has_value(), seen};
}

std::expected<InsertionMethod, std::string> PortDesktop::paste_preserving_clipboard(
    const DesktopWindow& window, const std::string& text, AfterPaste after,
    const Settled& settled) {
  auto& clipboard = port_->clipboard();
  PasteInFlight paste{window, text, after, std::nullopt, nullptr, {}};
  if (inherited_) {
    // The clipboard holds an earlier pending paste's transcript: the user's is what it replaced.
    paste.saved = std::move(*inherited_);
    inherited_.reset();
  } else if (auto content = clipboard.read()) {
    if (content->other_formats && content->forms.empty() && !content->text) {
      // What cannot be read cannot be put back: pasting would destroy the user's image or files.
      TAVIO_INFO(kPortDesktopTarget,
                 "[Dictation] [desktop] Clipboard holds no text — copy only, no paste");
      return copy_only(text);
    }
    if (!content->forms.empty() || (content->text && !content->text->empty())) {
      paste.saved = std::move(*content);
    }
  }
  const auto& saved = paste.saved;
  TAVIO_DEBUG(kPortDesktopTarget, "[Dictation] [desktop] Saved clipboard: {}",
              !saved                 ? std::string("empty/non-text")
              : saved->forms.empty() ? std::to_string(saved->text->size()) + " chars"
                                     : std::to_string(saved->forms.size()) + " forms");
  if (after == AfterPaste::read_back) {
    paste.check = port_->check_paste();
    // The field was seen as a text: a paste it cannot be read back after may be refused with
    // the selection gone, and would still be answered as done.
    if (!paste.check) {
      TAVIO_WARN(kPortDesktopTarget,
                 "[Dictation] [desktop] The focused text cannot be read before the paste — copy "
                 "only, no keys");
      return copy_only(text);
    }
  }
  auto pause = [this](std::chrono::milliseconds d) { port_->pause(d); };
  if (auto set = platform::clipboard::set_clipboard_text(clipboard, text, pause); !set) {
    TAVIO_ERROR(kPortDesktopTarget, "[Dictation] [desktop] Clipboard write failed: {}",
                set.error());
    return std::unexpected(std::move(set.error()));
  }
  // Only the target's own fetches count: a clipboard manager fetches every new text too.
  const auto fetches_before = clipboard.text_fetches_by(window.id);
  if (auto keys = port_->send_paste_keys(); !keys) {
    TAVIO_ERROR(kPortDesktopTarget, "[Dictation] [desktop] Ctrl+V simulation failed: {}",
                keys.error());
    return std::unexpected(std::move(keys.error()));
  }
  paste.keys_sent = std::chrono::steady_clock::now();
  const FetchSeen fetch = await_fetch(window, fetches_before);
  if (fetch.fetched) {
    const ReplaceOutcome shown =
        paste.check ? paste.check->pasted(text) : ReplaceOutcome::replaced;
    if (shown == ReplaceOutcome::replaced) return conclude_paste(*port_, paste);
    if (shown == ReplaceOutcome::other) {
      TAVIO_WARN(kPortDesktopTarget,
                 "[Dictation] [desktop] The pasted text changed the focused text otherwise than "
                 "asked — left on the clipboard (copy only)");
      return InsertionMethod::clipboard_copy;
    }
    TAVIO_WARN(kPortDesktopTarget,
               "[Dictation] [desktop] The pasted text does not show in the focused text yet — "
               "the transcript stays on the clipboard until it does (pending)");
  } else {
    // The keys may still be read: the user's own content must not be what they paste.
    TAVIO_WARN(kPortDesktopTarget,
               "[Dictation] [desktop] The target has not fetched the pasted text yet — the "
               "transcript stays on the clipboard until it does (pending)");
  }
  std::lock_guard lock(late_mutex_);
  late_ = std::make_unique<LatePaste>(port_, std::move(paste), fetch.fetched, fetch.count,
                                      settled);
  return InsertionMethod::clipboard_paste_pending;
}

}  // namespace tavio::app::dictation
