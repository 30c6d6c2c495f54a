/*
 * Runs the controller against a headless shell backend and checks window state, flags and log
 * lines. Each test calls start() first, which builds the app and gives the controller short waits
 * and a fake clipboard. The fixture's content_ready() replays the page's report, so a test can
 * place it before or after a show, or leave it out. The sleeps are chosen around the 300 ms ready
 * wait, to land inside it or past its end.
 */
#include "app/widget/widget_controller.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/dictation/dictation_state.h"
#include "app/widget/widget_hit_rect_state.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "testing/log_capture.h"

namespace tavio::app::widget {
namespace {

using namespace std::chrono_literals;

// The work area is 40 pixels shorter than the screen, so placing the widget by the full monitor
// size would give a different position.
shell::Monitor monitor(double scale) {
  shell::Monitor m;
  m.size = {1920, 1080};
  m.work_area = {{0, 0}, {1920, 1040}};
  m.scale_factor = scale;
  return m;
}

class WidgetTest : public ::testing::Test {
 protected:
  void start(bool with_window = true, double scale = 1.0) {
    shell::Builder builder;
    auto backend = std::make_unique<shell::HeadlessBackend>(
        shell::HeadlessBackend::Options{.monitors = {monitor(scale)}, .cursor = {0, 0}});
    // Taken before the move into build(), which leaves backend empty.
    headless = backend.get();
    std::vector<shell::WindowConfig> windows{shell::test::window("main")};
    if (with_window) {
      auto w = shell::test::window(std::string(kWidgetLabel), false);
      w.size = {420, 120};
      w.focusable = false;
      windows.push_back(w);
    }
    auto built = builder.build(shell::test::context(windows), std::move(backend));
    // A failed assertion returns from start() only, leaving run, app and controller unset.
    ASSERT_TRUE(built.has_value());
    run = std::make_unique<shell::HeadlessRun>(std::move(*built), *headless);
    app = run->app();
    controller = std::make_shared<WidgetController>(WidgetController::Options{
        .hit_rect_state = hit_rect_state,
        .last_transcript = transcript,
        .copy_text = [this](const std::string& text) -> std::expected<void, std::string> {
          // The flag is read at each copy, so a test can make the clipboard refuse after start().
          if (clipboard_refuses) return std::unexpected(std::string("owner busy"));
          copied = text;
          return {};
        },
        .ready_wait = 300ms,
        .topmost_period = 50ms});
  }
  void TearDown() override {
    // The controller is null if start() stopped early. Otherwise a shown widget has a keeper
    // waking every 50 ms, which has to be stopped before the fixture's app goes away.
    if (controller) controller->abort_widget_task();
  }

  std::optional<shell::HeadlessWindowState> window() { return headless->window_state(kWidgetLabel); }
  // False both for a hidden window and for one that does not exist.
  bool shown() { return window() && window()->visible; }

  // The page's ready report, as the command does it.
  void content_ready() {
    controller->mark_content_ready();
    // Taken before the branch and whatever its outcome, so a warm-up does not stay marked as
    // running when a pending show wins.
    const bool warmup = controller->take_warmup_pending();
    if (controller->take_show_pending()) {
      controller->show_widget_window(*app);
    } else if (warmup) {
      controller->finish_widget_warmup(*app);
    }
  }

  testing::LogCapture log;
  shell::HeadlessBackend* headless = nullptr;
  std::unique_ptr<shell::HeadlessRun> run;
  std::optional<shell::AppHandle> app;
  std::shared_ptr<WidgetHitRectState> hit_rect_state = std::make_shared<WidgetHitRectState>();
  std::shared_ptr<LastTranscriptState> transcript = std::make_shared<LastTranscriptState>();
  std::shared_ptr<WidgetController> controller;
  bool clipboard_refuses = false;
  std::string copied;
};

TEST_F(WidgetTest, AShowWaitsForTheReadyReport) {
  start();
  controller->show(*app);
  EXPECT_FALSE(shown());
  std::this_thread::sleep_for(100ms);
  content_ready();
  EXPECT_TRUE(shown());
  EXPECT_TRUE(controller->visible());
  // Together with the 100 ms above this passes the 300 ms wait. The waiter has woken by then,
  // found the pending flag taken and logged nothing.
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(log.contains("did not signal ready"));
}

TEST_F(WidgetTest, WithoutAReadyReportTheShowIsForcedOnceAndLaterShowsAreImmediate) {
  start();
  controller->show(*app);
  // Each show starts its own waiter. The first to take the pending flag forces the window up, and
  // the other ends quietly.
  controller->show(*app);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(shown());
  EXPECT_TRUE(controller->content_ready());
  EXPECT_TRUE(log.contains("[widget] WebView did not signal ready within 300ms — force-showing"));
  controller->hide(*app);
  EXPECT_FALSE(shown());
  // No sleep follows, because the forced show marked the content ready and this one must take the
  // direct path.
  controller->show(*app);
  EXPECT_TRUE(shown());
}

TEST_F(WidgetTest, AHideBeforeTheContentIsReadyCancelsThePendingShow) {
  start();
  controller->show(*app);
  controller->hide(*app);
  // Long enough for the waiter to wake. It finds the flag cleared by the hide, so it neither shows
  // the window nor marks the content ready.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(shown());
  EXPECT_FALSE(controller->content_ready());
}

TEST_F(WidgetTest, WarmUpShowsClickThroughUntilReadyThenHides) {
  start();
  controller->start_widget_warmup(*app);
  ASSERT_TRUE(shown());
  EXPECT_TRUE(window()->ignore_cursor_events);
  EXPECT_FALSE(controller->visible()) << "the warm-up is not the widget";
  EXPECT_TRUE(log.contains("[widget] Started startup warmup"));
  content_ready();
  EXPECT_FALSE(shown());
  // A second warm-up once the content is ready does nothing.
  controller->start_widget_warmup(*app);
  EXPECT_FALSE(shown());
  // The second warm-up raises the flag and must lower it again before its early return; true here
  // would mean it was left up.
  EXPECT_FALSE(controller->take_warmup_pending());
}

TEST_F(WidgetTest, AReadyReportDuringTheWarmUpWithAShowPendingShowsTheWidget) {
  start();
  controller->start_widget_warmup(*app);
  controller->show(*app);
  // Both the warm-up and the show are outstanding here. Hiding the window for the finished warm-up
  // would take away the widget that was asked for.
  content_ready();
  EXPECT_TRUE(shown());
  EXPECT_TRUE(controller->visible());
}

TEST_F(WidgetTest, ItSitsBottomCentreAndNeverTakesTheFocus) {
  start();
  content_ready();
  controller->show(*app);
  auto state = window();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->visible);
  EXPECT_FALSE(state->focused);
  EXPECT_TRUE(state->config.always_on_top);
  // The widget is 420 by 120 and the work area 1920 by 1040. Centring gives x = (1920 - 420) / 2 =
  // 750, and y = 1040 - 120 - 8 = 912 leaves 8 pixels below it.
  EXPECT_EQ(state->outer_position, (shell::PhysicalPosition{750, 912}));
  EXPECT_TRUE(headless->window_state("main")->focused);
}

TEST_F(WidgetTest, ClicksReachTheWidgetOnlyInsideTheReportedRectangle) {
  start(true, 1.5);
  content_ready();
  controller->show(*app);
  EXPECT_TRUE(window()->ignore_cursor_events) << "click-through until the page reports";
  controller->apply_click_through(*app, WidgetHitRectPayload{10, 10, 100, 40});
  // At scale 1.5 the left and top edges are 10 * 1.5 = 15, the right edge is (10 + 100) * 1.5 =
  // 165 and the bottom edge (10 + 40) * 1.5 = 75.
  EXPECT_EQ(controller->hit_rect_pixels_for_test(), (PixelRect{15, 15, 165, 75}));
  EXPECT_FALSE(window()->ignore_cursor_events);
  // Dividing by the stored scale returns the page's own numbers: 15 / 1.5 = 10, 150 / 1.5 = 100
  // and 60 / 1.5 = 40.
  EXPECT_EQ(window()->input_region, (shell::LogicalRect{{10, 10}, {100, 40}}));
  // Every new showing is click-through until the page reports again.
  controller->show(*app);
  EXPECT_TRUE(window()->ignore_cursor_events);
  controller->apply_click_through(*app, WidgetHitRectPayload{0, 0, 420, 120});
  EXPECT_FALSE(window()->ignore_cursor_events);
  // Without a rectangle the widget is still shown, but no part of it takes clicks.
  controller->apply_click_through(*app, std::nullopt);
  EXPECT_TRUE(window()->ignore_cursor_events);
}

TEST_F(WidgetTest, HideClearsTheRectangleAndTheTranscriptButOnlyWithTheWindow) {
  start();
  controller->store_hit_rect(WidgetHitRectPayload{1, 2, 3, 4});
  transcript->set("hello");
  EXPECT_EQ(controller->copy_last_transcript(), CopyTranscriptOutcome::copied);
  EXPECT_EQ(copied, "hello");
  clipboard_refuses = true;
  EXPECT_EQ(controller->copy_last_transcript(), CopyTranscriptOutcome::clipboard_failed);
  EXPECT_TRUE(log.contains("[widget] Clipboard write failed: owner busy"));
  // The widget was never shown in this test; a hide clears both shared states all the same.
  controller->hide(*app);
  EXPECT_FALSE(hit_rect_state->get());
  EXPECT_FALSE(controller->last_transcript());
  EXPECT_EQ(controller->copy_last_transcript(), CopyTranscriptOutcome::nothing_to_copy);
}

TEST_F(WidgetTest, WithoutTheWindowShowsAreLoggedAndHideKeepsTheTranscript) {
  start(false);
  // With the content ready, the show below goes straight to the window lookup and logs at once
  // instead of after the wait.
  content_ready();
  transcript->set("kept");
  controller->store_hit_rect(WidgetHitRectPayload{1, 2, 3, 4});
  controller->show(*app);
  EXPECT_TRUE(log.contains("[widget] Cannot show — window not found"));
  EXPECT_FALSE(controller->visible());
  controller->hide(*app);
  // The rectangle is cleared before hide() looks for the window and the transcript after it, so
  // without a window only the rectangle goes.
  EXPECT_FALSE(hit_rect_state->get());
  EXPECT_EQ(controller->last_transcript(), "kept");
}

}  // namespace
}  // namespace tavio::app::widget
