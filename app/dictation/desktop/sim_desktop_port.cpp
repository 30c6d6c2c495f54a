/*
 * Plays a desktop out of a map of windows and an optional active id, so dictation can run without
 * a real one. Setup calls fill that state; the port calls look the active id up in the map, act on
 * the window's text by its flags and append to an event log. Public methods take the one mutex
 * themselves, so none may call another while holding it. A paste check is taken before the paste
 * keys are sent and asked for its verdict afterwards.
 */
#include "app/dictation/desktop/sim_desktop_port.h"

#include <fmt/format.h>

namespace tavio::app::dictation {

// Adding an id again replaces the whole window, its text included.
void SimDesktopPort::add_window(SimWindow window) {
  std::lock_guard lock(mutex_);
  const auto id = window.window.id;
  windows_[id] = std::move(window);
}

void SimDesktopPort::activate(std::int64_t window) {
  std::lock_guard lock(mutex_);
  // The id is not checked against the map and no event is logged, so readers of `active_` look the
  // window up again and treat a missing one as none.
  active_ = window;
}

void SimDesktopPort::close_window(std::int64_t window) {
  std::lock_guard lock(mutex_);
  windows_.erase(window);
  if (active_ == window) active_.reset();
}

void SimDesktopPort::ignore_pastes(bool ignore) {
  std::lock_guard lock(mutex_);
  ignore_pastes_ = ignore;
}

void SimDesktopPort::add_bystander(std::int64_t window) {
  std::lock_guard lock(mutex_);
  bystander_ = window;
}

void SimDesktopPort::fail_paste_keys_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  paste_failure_ = std::move(text);
}

std::string SimDesktopPort::window_text(std::int64_t window) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  return it == windows_.end() ? std::string() : it->second.text;
}

std::vector<std::string> SimDesktopPort::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<DesktopWindow> SimDesktopPort::active_window() {
  std::lock_guard lock(mutex_);
  if (!active_) return std::nullopt;
  auto it = windows_.find(*active_);
  if (it == windows_.end()) return std::nullopt;
  return it->second.window;
}

std::optional<std::string> SimDesktopPort::process_image_name(std::uint32_t process_id) {
  std::lock_guard lock(mutex_);
  // The map runs in id order and the first window of the process decides, even when its image name
  // is empty.
  for (const auto& [id, w] : windows_) {
    if (w.window.process_id == process_id) return w.image_name;
  }
  return std::nullopt;
}

bool SimDesktopPort::window_exists(std::int64_t window, std::uint32_t process_id) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  const std::uint32_t owner = it->second.window.process_id;
  // Zero means an unknown process on either side and matches. A window of process 42 exists for 42
  // and for 0, but not for 43.
  return process_id == 0 || owner == 0 || owner == process_id;
}

bool SimDesktopPort::focus_window(std::int64_t window) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(window)) return false;
  active_ = window;
  events_.push_back(fmt::format("focus {}", window));
  return true;
}

FocusedKind SimDesktopPort::focused_kind() {
  std::lock_guard lock(mutex_);
  if (!active_) return FocusedKind::unknown;
  auto it = windows_.find(*active_);
  if (it == windows_.end() || !it->second.accessible) return FocusedKind::unknown;
  // Flags may overlap and the first match wins: a window both terminal and editable reports
  // terminal.
  if (!it->second.answers) return FocusedKind::unanswered;
  if (it->second.terminal) return FocusedKind::terminal;
  if (it->second.canvas) return FocusedKind::canvas;
  if (it->second.editable) return FocusedKind::editable_text;
  if (it->second.caret) return FocusedKind::text_field;
  return FocusedKind::no_text;
}

ReplaceOutcome SimDesktopPort::replace_focused_selection(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!active_) return ReplaceOutcome::unchanged;
  auto it = windows_.find(*active_);
  if (it == windows_.end() || !it->second.editable) return ReplaceOutcome::unchanged;
  // Logged before the outcome is chosen, so an attempt that changes nothing still shows up.
  events_.push_back(fmt::format("replace {}", *active_));
  switch (it->second.edit) {
    case ReplaceOutcome::replaced:
      it->second.text += text;
      break;
    case ReplaceOutcome::unchanged:
    case ReplaceOutcome::unconfirmed:
      break;
    case ReplaceOutcome::other:
      it->second.text += "?";
      break;
  }
  return it->second.edit;
}

namespace {

// The window's text as it was before the paste, compared with what it holds after.
class SimPasteCheck final : public PasteCheck {
 public:
  SimPasteCheck(const SimDesktopPort& port, std::int64_t window)
      : port_(port), window_(window), before_(port.window_text(window)) {}
  ReplaceOutcome pasted(const std::string& text) override {
    const std::string now = port_.window_text(window_);
    // With "ab" before and "c" pasted, "abc" is replaced, "ab" is unchanged and "abcc" is other.
    // An empty paste that changes nothing counts as replaced, as this comparison comes first.
    if (now == before_ + text) return ReplaceOutcome::replaced;
    return now == before_ ? ReplaceOutcome::unchanged : ReplaceOutcome::other;
  }

 private:
  // A reference, not ownership: the port must outlive the check.
  const SimDesktopPort& port_;
  std::int64_t window_;
  std::string before_;
};

}  // namespace

std::unique_ptr<PasteCheck> SimDesktopPort::check_paste() {
  std::int64_t window = 0;
  {
    // The lock ends with this block because the check's constructor calls `window_text`, which
    // locks the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    if (!active_) return nullptr;
    auto it = windows_.find(*active_);
    if (it == windows_.end() || !it->second.accessible ||
        !(it->second.editable || it->second.caret) || !it->second.readable) {
      return nullptr;
    }
    window = *active_;
    events_.push_back(fmt::format("read {}", window));
  }
  return std::make_unique<SimPasteCheck>(*this, window);
}

bool SimDesktopPort::holds_terminal(std::uint32_t process_id) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, w] : windows_) {
    if (w.window.process_id == process_id && w.pseudo_terminal) return true;
  }
  return false;
}

std::expected<void, std::string> SimDesktopPort::send_paste_keys() {
  std::lock_guard lock(mutex_);
  // A set failure returns before any fetch or event, and stays until it is cleared with nullopt.
  if (paste_failure_) return std::unexpected(*paste_failure_);
  if (bystander_) (void)clipboard_.fetch_text(*bystander_);
  if (active_ && !ignore_pastes_) {
    const auto pasted = clipboard_.fetch_text(*active_).value_or("");
    // The fetch has already happened here, so a refusing window still counts as a reader of the
    // clipboard.
    if (auto it = windows_.find(*active_); it != windows_.end() && !it->second.refuses_paste) {
      it->second.text += pasted;
    }
  }
  events_.push_back(fmt::format("paste {}", active_.value_or(0)));
  return {};
}

void SimDesktopPort::pause(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  // Only logs the duration; no time passes.
  events_.push_back(fmt::format("pause {}", duration.count()));
  // A target that fetches a paste more than once keeps what it fetched last.
  if (!active_) return;
  if (auto it = windows_.find(*active_); it != windows_.end() && it->second.refetches > 0) {
    --it->second.refetches;
    // Overwrites the text instead of appending: if the clipboard has changed since the paste, the
    // window ends up with the newer content alone. With `refetches` at 2, the first two pauses
    // while it is active do this and the third does not.
    it->second.text = clipboard_.fetch_text(*active_).value_or("");
  }
}

}  // namespace tavio::app::dictation
