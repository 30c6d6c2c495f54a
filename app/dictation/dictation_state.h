#pragma once
// Managed state of dictation read by the widget and the text insertion: the last transcript
// and the captured target application, both empty at start.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace tavio::app {

class LastTranscriptState {
 public:
  std::optional<std::string> get() const {
    std::shared_lock lock(mutex_);
    return text_;
  }
  void set(std::optional<std::string> text) {
    std::unique_lock lock(mutex_);
    text_ = std::move(text);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::string> text_;
};

// The application that had focus when dictation started (filled in with dictation).
struct CapturedTarget {};

class DictationTargetState {
 public:
  bool has_target() const {
    std::lock_guard lock(mutex_);
    return target_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<CapturedTarget> target_;
};

}  // namespace tavio::app
