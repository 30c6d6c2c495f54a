#pragma once
// Managed state of dictation read by the widget and the text insertion: the last transcript
// and the captured target application, both empty at start.

#include <cstdint>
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

// The application that had the foreground when dictation started: its process, its top-level
// window (an X11 window id on Linux) and the process image's file name when it could be read.
struct CapturedTarget {
  std::uint32_t process_id = 0;
  std::int64_t window = 0;
  std::optional<std::string> executable_name;
  friend bool operator==(const CapturedTarget&, const CapturedTarget&) = default;
};

class DictationTargetState {
 public:
  bool has_target() const {
    std::lock_guard lock(mutex_);
    return target_.has_value();
  }
  std::optional<CapturedTarget> get() const {
    std::lock_guard lock(mutex_);
    return target_;
  }
  void set(std::optional<CapturedTarget> target) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<CapturedTarget> target_;
};

}  // namespace tavio::app
