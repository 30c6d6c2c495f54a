#pragma once
// The hot-key hook's chord capture and the floating dictation widget, as the dispatcher's own
// command bodies use them. The hot-key and widget subsystem implements both; every operation
// is quick (atomic flags, small locked state, window calls) and may run on the thread that
// delivers IPC calls.

#include <optional>
#include <string>

#include "app/ipc/window_records.h"
#include "shell/app_handle.h"

namespace tavio::app {

class ChordCapture {
 public:
  virtual ~ChordCapture() = default;
  virtual void clear_captured_modifiers() = 0;
  // While on, the hook records the pressed chord instead of starting dictation.
  virtual void set_capturing(bool on) = 0;
};

enum class CopyTranscriptOutcome { copied, nothing_to_copy, clipboard_failed };

class WidgetControl {
 public:
  virtual ~WidgetControl() = default;

  // WidgetHitRectState: the widget's interactive area, or none.
  virtual void store_hit_rect(std::optional<WidgetHitRectPayload> rect) = 0;
  // Lets clicks outside the rectangle pass through the widget window.
  virtual void apply_click_through(const shell::AppHandle& app, std::optional<WidgetHitRectPayload> rect) = 0;
  virtual void show(const shell::AppHandle& app) = 0;
  virtual void hide(const shell::AppHandle& app) = 0;

  // The widget page's load report and the two pending marks it settles.
  virtual void mark_content_ready() = 0;
  virtual bool take_warmup_pending() = 0;  // atomically reads and clears
  virtual bool take_show_pending() = 0;    // atomically reads and clears
  virtual void show_widget_window(const shell::AppHandle& app) = 0;
  virtual void finish_widget_warmup(const shell::AppHandle& app) = 0;

  // LastTranscriptState: the last dictation text.
  virtual std::optional<std::string> last_transcript() = 0;
  virtual CopyTranscriptOutcome copy_last_transcript() = 0;
};

}  // namespace tavio::app
