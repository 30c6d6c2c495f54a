#pragma once
// The dictation widget window ("dictation-widget"): it never takes the focus, stays above other
// windows, sits centred at the bottom of the primary monitor's work area, and lets the pointer
// through except over the interactive rectangle its page reports (the window's input shape,
// which the X server applies to every pointer event, so nothing needs to poll the cursor).
//
// The window exists from start-up to exit; every operation looks it up and logs when it is
// missing. A show waits until the page reports ready, at most 2 s. The first switch-on of
// dictation warms the page up by showing the window once, click-through.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/ipc/hotkey_widget_controls.h"
#include "app/widget/widget_geometry.h"
#include "runtime/join_handle.h"
#include "runtime/clock.h"

namespace tavio::app {
class LastTranscriptState;
class WidgetHitRectState;
}  // namespace tavio::app

namespace tavio::app::widget {

inline constexpr std::string_view kWidgetLabel = "dictation-widget";

class WidgetController final : public WidgetControl,
                               public std::enable_shared_from_this<WidgetController> {
 public:
  using CopyText = std::function<std::expected<void, std::string>(const std::string&)>;
  struct Options {
    std::shared_ptr<WidgetHitRectState> hit_rect_state;
    std::shared_ptr<LastTranscriptState> last_transcript;
    CopyText copy_text;
    runtime::Duration ready_wait = std::chrono::seconds(2);
    runtime::Duration topmost_period = std::chrono::seconds(3);
  };
  explicit WidgetController(Options options);

  // WidgetControl
  void store_hit_rect(std::optional<WidgetHitRectPayload> rect) override;
  void apply_click_through(const shell::AppHandle& app,
                           std::optional<WidgetHitRectPayload> rect) override;
  void show(const shell::AppHandle& app) override;
  void hide(const shell::AppHandle& app) override;
  void mark_content_ready() override;
  bool take_warmup_pending() override;
  bool take_show_pending() override;
  void show_widget_window(const shell::AppHandle& app) override;
  void finish_widget_warmup(const shell::AppHandle& app) override;
  std::optional<std::string> last_transcript() override;
  CopyTranscriptOutcome copy_last_transcript() override;

  void start_widget_warmup(const shell::AppHandle& app);
  // Ends the topmost keeper; at exit.
  void abort_widget_task();

  // WIDGET_VISIBLE and WIDGET_CONTENT_READY, read by the hot key.
  bool visible() const { return visible_; }
  bool content_ready() const { return content_ready_; }
  std::optional<PixelRect> hit_rect_pixels_for_test() const;

 private:
  void apply_styles_once(const shell::AppHandle& app);
  void position(const shell::AppHandle& app);
  // The input shape from the flags: the rectangle while shown with one, else none at all.
  void apply_input_shape(const shell::AppHandle& app);
  void set_ignore_cursor_events(const shell::AppHandle& app, bool ignore);
  void replace_topmost_task(std::optional<runtime::JoinHandle<void>> next);
  friend boost::asio::awaitable<void> show_widget_when_ready(std::shared_ptr<WidgetController>,
                                                             shell::AppHandle);

  Options options_;
  std::atomic<bool> styles_applied_{false};
  std::atomic<bool> warmup_in_progress_{false};
  std::atomic<bool> show_pending_{false};
  std::atomic<bool> content_ready_{false};
  std::atomic<bool> visible_{false};
  std::atomic<bool> ignoring_cursor_{true};
  std::atomic<bool> hit_rect_set_{false};
  mutable std::mutex hit_rect_mutex_;
  PixelRect hit_rect_px_;
  double hit_rect_scale_ = 1.0;
  std::mutex topmost_mutex_;
  std::optional<runtime::JoinHandle<void>> topmost_task_;
};

}  // namespace tavio::app::widget
