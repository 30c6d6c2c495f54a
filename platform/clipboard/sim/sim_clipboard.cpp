/*
 * Keeps the clipboard in memory and lets a test decide how writes end. A write that succeeds
 * replaces the content, marks it as this client's own and joins the list of writes; set_content
 * plays another program and takes that ownership away. An injected failure stays until it is
 * changed, a busy count until it is used up. One mutex guards the state, so threads may share the
 * object.
 */
#include "platform/clipboard/sim/sim_clipboard.h"

namespace tavio::platform::clipboard {

std::expected<ClipboardContent, ClipboardError> SimClipboard::read() {
  std::lock_guard lock(mutex_);
  return content_;
}

std::expected<void, ClipboardError> SimClipboard::write_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  // Busy comes before the injected failure: with one busy write and a failure set, the first call
  // is busy and the second fails. Neither changes content_ or writes_.
  if (busy_writes_ > 0) {
    --busy_writes_;
    return std::unexpected(ClipboardError{true, "clipboard busy"});
  }
  if (write_failure_) return std::unexpected(ClipboardError{false, *write_failure_});
  content_ = ClipboardContent{text, false};
  owned_ = true;
  writes_.push_back(text);
  return {};
}

std::expected<void, ClipboardError> SimClipboard::clear() {
  std::lock_guard lock(mutex_);
  content_ = {};
  owned_ = false;
  return {};
}

std::expected<void, ClipboardError> SimClipboard::write_content(const ClipboardContent& content) {
  // Passed on before locking: mutex_ is not recursive, and write_text and clear lock it
  // themselves.
  if (content.forms.empty()) return Clipboard::write_content(content);
  std::lock_guard lock(mutex_);
  if (write_failure_) return std::unexpected(ClipboardError{false, *write_failure_});
  content_ = content;
  owned_ = true;
  writes_.push_back(content.text.value_or(std::string()));
  return {};
}

std::optional<TextFetches> SimClipboard::text_fetches_by(std::int64_t window) {
  std::lock_guard lock(mutex_);
  const auto it = fetches_.find(window);
  return it == fetches_.end() ? TextFetches{} : it->second;
}

std::optional<std::string> SimClipboard::fetch_text(std::int64_t window) {
  std::lock_guard lock(mutex_);
  auto& fetched = fetches_[window];
  ++fetched.count;
  fetched.last = std::chrono::steady_clock::now();
  return content_.text;
}

void SimClipboard::set_content(ClipboardContent content) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
  owned_ = false;
}

bool SimClipboard::holds_own_content() {
  std::lock_guard lock(mutex_);
  return owned_;
}

ClipboardContent SimClipboard::content() const {
  std::lock_guard lock(mutex_);
  return content_;
}

void SimClipboard::set_busy_writes(int count) {
  std::lock_guard lock(mutex_);
  busy_writes_ = count;
}

void SimClipboard::fail_writes_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(text);
}

std::vector<std::string> SimClipboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace tavio::platform::clipboard
