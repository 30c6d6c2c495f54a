#pragma once
// A clipboard in memory for tests: its content, how many further writes find it busy, a write
// failure to inject, every write in order, and fetches of its text by other programs.

#include <map>
#include <mutex>
#include <vector>

#include "platform/clipboard/clipboard.h"

namespace tavio::platform::clipboard {

class SimClipboard final : public Clipboard {
 public:
  std::expected<ClipboardContent, ClipboardError> read() override;
  std::expected<void, ClipboardError> write_text(const std::string& text) override;
  std::expected<void, ClipboardError> clear() override;
  std::expected<void, ClipboardError> write_content(const ClipboardContent& content) override;
  std::optional<TextFetches> text_fetches_by(std::int64_t window) override;
  bool holds_own_content() override;

  // The program that made `window` takes the text (a paste, a clipboard manager's copy): counted
  // as its fetch.
  std::optional<std::string> fetch_text(std::int64_t window);

  // Another program puts `content` there: this client no longer holds the clipboard.
  void set_content(ClipboardContent content);
  ClipboardContent content() const;
  void set_busy_writes(int count);
  void fail_writes_with(std::optional<std::string> text);
  std::vector<std::string> writes() const;

 private:
  mutable std::mutex mutex_;
  ClipboardContent content_;
  int busy_writes_ = 0;
  std::optional<std::string> write_failure_;
  std::vector<std::string> writes_;
  std::map<std::int64_t, TextFetches> fetches_;
  bool owned_ = false;
};

}  // namespace tavio::platform::clipboard
