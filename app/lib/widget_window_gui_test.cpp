// The dictation widget in the real program on the GTK backend: shown, it sits at the bottom
// centre of the primary monitor's work area and the window that had the focus keeps it.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "app/lib/gtk_program_test_support.h"
#include "app/widget/widget_controller.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/window.h"
#include "testing/temp_home.h"

namespace tavio::app {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// Filled in while the program runs and checked after it has ended. The flags start at the failing
// answer (widget_focused is true, the others false), so a step that never ran cannot look like a
// success.
struct Seen {
  bool main_focused_before = false;
  bool widget_visible = false;
  bool widget_focused = true;
  bool main_focused_after = false;
  shell::PhysicalPosition widget_position;
  std::optional<shell::Monitor> monitor;
  double scale = 1.0;
};

TEST(HotkeyWidgetGui, TheWidgetShowsBottomCentreWithoutTakingTheFocus) {
  ASSERT_TRUE(shell::gtk::display_available()) << "needs a display (scripts/test starts Xvfb)";
  tavio::testing::TempHome home;
  Seen seen;
  EXPECT_EQ(test::run_program([&seen](const shell::AppHandle& app) {
              auto main = app.get_window("main");
              auto window = app.get_window(widget::kWidgetLabel);
              auto widget = app.try_state<widget::WidgetController>();
              // If one of the three is missing the measurements are skipped, but the program is
              // still closed below, so the test fails on the first assertion instead of hanging.
              if (main && window && widget) {
                (void)main->set_focus();
                // The focus has to be on the main window before the widget shows; otherwise
                // finding it there afterwards would prove nothing.
                seen.main_focused_before =
                    eventually([&] { return main->is_focused().value_or(false); }, 10s);
                widget->mark_content_ready();
                widget->show(app);
                seen.widget_visible =
                    eventually([&] { return window->is_visible().value_or(false); }, 10s);
                // Give the window manager time to act on the new window.
                std::this_thread::sleep_for(800ms);
                // A query that fails counts against the test: the widget is taken as focused, and
                // the main window on the next line as not focused.
                seen.widget_focused = window->is_focused().value_or(true);
                seen.main_focused_after = main->is_focused().value_or(false);
                seen.widget_position =
                    window->outer_position().value_or(shell::PhysicalPosition{-1, -1});
                seen.scale = window->scale_factor().value_or(1.0);
                seen.monitor = app.primary_monitor().value_or(std::nullopt);
              }
              (void)app.run_on_main_thread([app] { (void)app.get_window("main")->close(); });
            }),
            0);

  ASSERT_TRUE(seen.main_focused_before) << "the main window never had the focus";
  EXPECT_TRUE(seen.widget_visible);
  EXPECT_FALSE(seen.widget_focused);
  EXPECT_TRUE(seen.main_focused_after);
  ASSERT_TRUE(seen.monitor);
  const auto& area = seen.monitor->work_area;
  const double s = seen.scale;
  // Positions are physical pixels, so the widget's 420 by 120 size and its margin of 8 are
  // multiplied by the scale. For a 1920 by 1080 work area at the origin, scale 1 gives x = 750 and
  // y = 952; scale 2 gives 540 and 824.
  const double x = area.position.x + (area.size.width - 420 * s) / 2;
  const double y = area.position.y + area.size.height - 120 * s - 8 * s;
  // Two pixels of tolerance leave room for rounding at fractional scales.
  EXPECT_NEAR(seen.widget_position.x, x, 2) << "centred in the work area";
  EXPECT_NEAR(seen.widget_position.y, y, 2) << "8 pixels above the work area's bottom";
  // The sinks belong to the process and not to this run, so any left here would also receive the
  // records of later tests.
  tavio::log::clear_sinks();
}

}  // namespace
}  // namespace tavio::app
