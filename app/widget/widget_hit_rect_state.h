#pragma once
// Managed state of the dictation widget: its interactive area in the widget window, none at
// start. Clicks outside it pass through the window once the widget is built.

#include <mutex>
#include <optional>

namespace tavio::app {

struct WidgetHitRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class WidgetHitRectState {
 public:
  std::optional<WidgetHitRect> get() const {
    std::lock_guard lock(mutex_);
    return rect_;
  }
  void set(std::optional<WidgetHitRect> rect) {
    std::lock_guard lock(mutex_);
    rect_ = rect;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<WidgetHitRect> rect_;
};

}  // namespace tavio::app
