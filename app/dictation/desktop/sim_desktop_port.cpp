#include "app/dictation/desktop/sim_desktop_port.h"

#include <fmt/format.h>

namespace tavio::app::dictation {

void SimDesktopPort::add_window(SimWindow window) {
  std::lock_guard lock(mutex_);
  const auto id = window.window.id;
  windows_[id] = std::move(window);
}

void SimDesktopPort::activate(std::int64_t window) {
  std::lock_guard lock(mutex_);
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
  if (it->second.terminal) return FocusedKind::terminal;
  if (it->second.editable) return FocusedKind::editable_text;
  if (it->second.caret) return FocusedKind::text_field;
  return FocusedKind::no_text;
}

ReplaceOutcome SimDesktopPort::replace_focused_selection(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!active_) return ReplaceOutcome::unchanged;
  auto it = windows_.find(*active_);
  if (it == windows_.end() || !it->second.editable) return ReplaceOutcome::unchanged;
  events_.push_back(fmt::format("replace {}", *active_));
  switch (it->second.edit) {
    case ReplaceOutcome::replaced:
      it->second.text += text;
      break;
    case ReplaceOutcome::unchanged:
      break;
    case ReplaceOutcome::other:
      it->second.text += "?";
      break;
  }
  return it->second.edit;
}

std::expected<void, std::string> SimDesktopPort::send_paste_keys() {
  std::lock_guard lock(mutex_);
  if (paste_failure_) return std::unexpected(*paste_failure_);
  if (active_ && !ignore_pastes_) {
    const auto pasted = clipboard_.fetch_text().value_or("");
    if (auto it = windows_.find(*active_); it != windows_.end()) it->second.text += pasted;
  }
  events_.push_back(fmt::format("paste {}", active_.value_or(0)));
  return {};
}

void SimDesktopPort::pause(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  events_.push_back(fmt::format("pause {}", duration.count()));
}

}  // namespace tavio::app::dictation
