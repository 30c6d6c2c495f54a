#pragma once
// A clipboard in memory for tests: its content, how many further writes find it busy, a write
// failure to inject, every write in order, and fetches of its text by other programs.

#include <mutex>
#include <vector>

#include "platform/clipboard/clipboard.h"

namespace tavio::platform::clipboard {

class SimClipboard final : public Clipboard {
 public:
  std::expected<ClipboardContent, ClipboardError> read() override;
  std::expected<void, ClipboardError> write_text(const std::string& text) override;
  std::expected<void, ClipboardError> clear() override;
  std::optional<std::uint64_t> text_fetches() override;

  // Another program takes the text (a paste): counted as a fetch.
  std::optional<std::string> fetch_text();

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
  std::uint64_t fetches_ = 0;
};

}  // namespace tavio::platform::clipboard
