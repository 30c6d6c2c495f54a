/*
 * Drives the widget window through atomic flags for warm-up, pending show, page readiness,
 * visibility and click-through. A show goes straight to the window once the page is ready;
 * otherwise it raises a pending flag, which the ready report, a timed waiter or a hide takes back.
 * Showing places the window, makes it click-through and starts the task that keeps it on top;
 * hiding ends that task and clears the stored rectangle. One mutex guards the rectangle with its
 * scale, another the task handle.
 */
#include "app/widget/widget_controller.h"

#include "app/dictation/dictation_state.h"
#include "app/widget/widget_hit_rect_state.h"
#include "base/log.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "shell/app_handle.h"
#include "shell/window.h"

namespace tavio::app::widget {

using boost::asio::awaitable;

namespace {

constexpr std::string_view kTarget = "app::widget";
constexpr std::string_view kWindowsTarget = "app::widget::windows";

// A missing window, a failed query and a scale of zero or less all give 1.0, so callers can divide
// by the result.
double scale_of(const std::optional<shell::Window>& window) {
  if (!window) return 1.0;
  auto scale = window->scale_factor();
  return scale && *scale > 0 ? *scale : 1.0;
}

// Loops until its task is aborted. The handle is taken by value because the coroutine outlives the
// call that spawns it, and the window is looked up afresh each round.
awaitable<void> keep_widget_topmost(shell::AppHandle app, runtime::Duration period) {
  while (true) {
    co_await runtime::sleep(period);
    // A lost place is taken back on the next round; nothing to report.
    if (auto window = app.get_window(kWidgetLabel)) (void)window->set_always_on_top(true);
  }
}

}  // namespace

// Holding a shared_ptr keeps the controller alive during the wait, even if its other owners let
// go.
awaitable<void> show_widget_when_ready(std::shared_ptr<WidgetController> self,
                                       shell::AppHandle app) {
  co_await runtime::sleep(self->options_.ready_wait);
  // Taking the flag decides who shows. If the ready report or a hide has already cleared it, this
  // waiter ends without logging or showing.
  if (!self->show_pending_.exchange(false)) co_return;
  TAVIO_WARN(kTarget, "[widget] WebView did not signal ready within {}ms — force-showing",
             std::chrono::duration_cast<std::chrono::milliseconds>(self->options_.ready_wait)
                 .count());
  // Readiness is assumed from here on, so later shows appear at once instead of waiting again.
  self->content_ready_ = true;
  self->show_widget_window(app);
}

WidgetController::WidgetController(Options options) : options_(std::move(options)) {}

void WidgetController::store_hit_rect(std::optional<WidgetHitRectPayload> rect) {
  // This only records the rectangle in the shared state; the window's shape changes through
  // apply_click_through.
  if (!options_.hit_rect_state) return;
  if (rect) {
    options_.hit_rect_state->set(WidgetHitRect{rect->x, rect->y, rect->width, rect->height});
  } else {
    options_.hit_rect_state->set(std::nullopt);
  }
}

void WidgetController::apply_click_through(const shell::AppHandle& app,
                                           std::optional<WidgetHitRectPayload> rect) {
  if (!rect) {
    hit_rect_set_ = false;
  } else {
    const double scale = scale_of(app.get_window(kWidgetLabel));
    {
      std::lock_guard lock(hit_rect_mutex_);
      // The scale is stored beside the pixels because apply_input_shape divides by it. Using a
      // newer scale there would shift the region away from the reported rectangle.
      hit_rect_px_ = hit_rect_pixels(rect->x, rect->y, rect->width, rect->height, scale);
      hit_rect_scale_ = scale;
    }
    // Raised after the rectangle is written, so a reader that sees the flag finds stored values
    // behind it.
    hit_rect_set_ = true;
  }
  apply_input_shape(app);
}

std::optional<PixelRect> WidgetController::hit_rect_pixels_for_test() const {
  if (!hit_rect_set_) return std::nullopt;
  std::lock_guard lock(hit_rect_mutex_);
  return hit_rect_px_;
}

void WidgetController::apply_styles_once(const shell::AppHandle& app) {
  // The exchange lets one caller through, even when a warm-up and a show arrive together.
  if (styles_applied_.exchange(true)) return;
  auto window = app.get_window(kWidgetLabel);
  if (!window) return;
  // Focus refusal and the taskbar are the window's creation attributes; here it is put above
  // the rest and made click-through.
  (void)window->set_always_on_top(true);
  (void)window->set_skip_taskbar(true);
  if (auto ignored = window->set_ignore_cursor_events(true); !ignored) {
    TAVIO_ERROR(kWindowsTarget, "[widget/windows] set_ignore_cursor_events(true) failed: {}",
                ignored.error().message());
  }
  ignoring_cursor_ = true;
  TAVIO_INFO(kWindowsTarget, "[widget/windows] click-through initial state applied");
}

void WidgetController::position(const shell::AppHandle& app) {
  auto window = app.get_window(kWidgetLabel);
  if (!window) return;
  const double scale = scale_of(window);
  auto monitor = app.primary_monitor();
  // The first test covers a failed query, the second an empty result. Either way the window stays
  // where it is.
  if (!monitor || !*monitor) {
    TAVIO_WARN(kWindowsTarget, "[widget/windows] GetMonitorInfoW failed, skipping positioning");
    return;
  }
  if (auto placed = window->set_position(widget_position((*monitor)->work_area, scale)); !placed) {
    TAVIO_WARN(kWindowsTarget, "[widget/windows] Failed to set position: {}",
               placed.error().message());
  }
}

// Shows the window without setting visible_. The warm-up therefore does not count as a shown
// widget, and a rectangle that arrives meanwhile leaves it click-through.
void WidgetController::start_widget_warmup(const shell::AppHandle& app) {
  bool expected = false;
  if (!warmup_in_progress_.compare_exchange_strong(expected, true)) return;
  // With the page already ready there is nothing to warm up. The flag is released so that
  // take_warmup_pending does not report a warm-up that never began.
  if (content_ready_) {
    warmup_in_progress_ = false;
    return;
  }
  apply_styles_once(app);
  position(app);
  if (auto window = app.get_window(kWidgetLabel)) {
    if (auto shown = window->show(); !shown) {
      TAVIO_ERROR(kTarget, "[widget] Failed to show warmup window: {}", shown.error().message());
    }
  } else {
    TAVIO_WARN(kTarget, "[widget] Warmup show — window not found");
  }
  if (content_ready_ && warmup_in_progress_.exchange(false)) finish_widget_warmup(app);
  TAVIO_INFO(kTarget, "[widget] Started startup warmup");
}

void WidgetController::finish_widget_warmup(const shell::AppHandle& app) {
  auto window = app.get_window(kWidgetLabel);
  if (!window) return;
  if (auto hidden = window->hide(); !hidden) {
    TAVIO_ERROR(kTarget, "[widget] Failed to hide warmup window: {}", hidden.error().message());
  }
}

void WidgetController::show(const shell::AppHandle& app) {
  apply_styles_once(app);
  if (content_ready_) return show_widget_window(app);
  // Must be raised before content_ready_ is read again. The ready report sets content_ready_ and
  // then takes this flag, so in any interleaving at least one side sees the other's write.
  show_pending_ = true;
  // A ready report may have come between the two reads: exactly one party shows.
  if (content_ready_) {
    if (show_pending_.exchange(false)) show_widget_window(app);
    return;
  }
  // shared_from_this requires that a shared_ptr owns the controller; otherwise it throws
  // std::bad_weak_ptr.
  app.runtime().spawn_detached(show_widget_when_ready(shared_from_this(), app),
                               "show_widget_when_ready");
}

void WidgetController::show_widget_window(const shell::AppHandle& app) {
  position(app);
  auto window = app.get_window(kWidgetLabel);
  if (!window) {
    TAVIO_WARN(kTarget, "[widget] Cannot show — window not found");
    return;
  }
  if (auto shown = window->show(); !shown) {
    TAVIO_ERROR(kTarget, "[widget] Failed to show widget: {}", shown.error().message());
    return;
  }
  // Click-through until the page reports its rectangle for this showing.
  hit_rect_set_ = false;
  // Set only after the window was really shown; the early returns above leave it unchanged.
  visible_ = true;
  apply_input_shape(app);
  // Replacing the handle aborts the previous keeper, so repeated shows do not pile up tasks.
  replace_topmost_task(app.runtime().spawn(keep_widget_topmost(app, options_.topmost_period)));
}

void WidgetController::hide(const shell::AppHandle& app) {
  // Cleared first, so that a rectangle reported from now on cannot make the window take clicks
  // again.
  visible_ = false;
  abort_widget_task();
  ignoring_cursor_ = true;
  // Called directly, not through apply_input_shape, which would skip the request because
  // ignoring_cursor_ is already true.
  set_ignore_cursor_events(app, true);
  // Cancels a show still waiting for the page: its waiter wakes, finds the flag down and stops.
  show_pending_ = false;
  if (options_.hit_rect_state) options_.hit_rect_state->set(std::nullopt);
  auto window = app.get_window(kWidgetLabel);
  if (!window) return;
  if (auto hidden = window->hide(); !hidden) {
    TAVIO_ERROR(kTarget, "[widget] Failed to hide widget: {}", hidden.error().message());
  }
  // Reached only when the window exists; a hide that fails is logged and still clears the
  // transcript.
  if (options_.last_transcript) options_.last_transcript->set(std::nullopt);
}

void WidgetController::mark_content_ready() { content_ready_ = true; }
// Reading and clearing in one step hands the flag to one caller; further calls get false until it
// is raised again. The same holds for the pending show below.
bool WidgetController::take_warmup_pending() { return warmup_in_progress_.exchange(false); }
bool WidgetController::take_show_pending() { return show_pending_.exchange(false); }

std::optional<std::string> WidgetController::last_transcript() {
  return options_.last_transcript ? options_.last_transcript->get() : std::nullopt;
}

CopyTranscriptOutcome WidgetController::copy_last_transcript() {
  auto text = last_transcript();
  if (!text) return CopyTranscriptOutcome::nothing_to_copy;
  // A controller built without a copy callback reports clipboard_failed, through the same path as
  // a callback that refuses.
  auto copied = options_.copy_text ? options_.copy_text(*text)
                                   : std::expected<void, std::string>(
                                         std::unexpected(std::string("no clipboard")));
  if (copied) return CopyTranscriptOutcome::copied;
  TAVIO_ERROR("app::widget::commands", "[widget] Clipboard write failed: {}", copied.error());
  return CopyTranscriptOutcome::clipboard_failed;
}

void WidgetController::abort_widget_task() { replace_topmost_task(std::nullopt); }

// Aborts the running task before storing the next one; nullopt just stops it. The lock keeps a
// show and a hide on different threads from handling the handle together.
void WidgetController::replace_topmost_task(std::optional<runtime::JoinHandle<void>> next) {
  std::lock_guard lock(topmost_mutex_);
  if (topmost_task_) topmost_task_->abort();
  topmost_task_ = std::move(next);
}

void WidgetController::apply_input_shape(const shell::AppHandle& app) {
  if (!visible_ || !hit_rect_set_) {
    // The exchange sends the request only when the state changes, so repeated calls cost nothing.
    if (!ignoring_cursor_.exchange(true)) set_ignore_cursor_events(app, true);
    return;
  }
  auto window = app.get_window(kWidgetLabel);
  if (!window) return;
  PixelRect px;
  double scale = 1.0;
  {
    // Both values are copied under one lock so that the pixels and the scale come from the same
    // report.
    std::lock_guard lock(hit_rect_mutex_);
    px = hit_rect_px_;
    scale = hit_rect_scale_;
  }
  // An empty or inverted rectangle contains no point: an empty shape.
  const double width = std::max(0.0, static_cast<double>(px.right) - px.left);
  // For example, top 75 and bottom 15 give 0 rather than -60.
  const double height = std::max(0.0, static_cast<double>(px.bottom) - px.top);
  (void)window->set_input_region(
      shell::LogicalRect{{px.left / scale, px.top / scale}, {width / scale, height / scale}});
  // Clicks are let in only after the region is set, so the window does not take them with the
  // previous region in between.
  if (ignoring_cursor_.exchange(false)) set_ignore_cursor_events(app, false);
}

void WidgetController::set_ignore_cursor_events(const shell::AppHandle& app, bool ignore) {
  auto window = app.get_window(kWidgetLabel);
  if (!window) return;
  if (auto set = window->set_ignore_cursor_events(ignore); !set) {
    TAVIO_DEBUG(kWindowsTarget, "[widget/windows] set_ignore_cursor_events({}) failed: {}", ignore,
                set.error().message());
  }
}

}  // namespace tavio::app::widget
