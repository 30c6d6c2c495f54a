// Pointer input through real X events (xdotool): windows that let clicks fall through, input
// regions, and window dragging started by the program.

#include <glib.h>

#include "shell/gtk/gui_test_harness.h"

namespace tavio::shell::gtk::test {
namespace {

// Runs xdotool with `args`; false when it is missing or fails. Our own requests to the X
// server (a new input shape, say) are made to take effect first: the loop does not run while
// xdotool does.
bool xdotool(std::vector<std::string> args) {
  gdk_display_sync(gdk_display_get_default());
  std::vector<char*> argv;
  std::string program = "xdotool";
  argv.push_back(program.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = 0;
  GError* error = nullptr;
  bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                          nullptr, nullptr, &status, &error);
  if (error) g_error_free(error);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

// X keeps the order of the synthetic motion and button events, so no --sync is needed (which
// would wait for a motion that never comes when the pointer is there already).
bool click_at(int x, int y) {
  return xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

class InputTest : public GtkBackendTest {
 protected:
  void SetUp() override {
    GtkBackendTest::SetUp();
    if (IsSkipped()) return;
    if (!g_find_program_in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    host_.serve_app("/index.html",
                    {200,
                     "text/html",
                     "<!doctype html><html style='height:100%'><body style='margin:0;height:100%'>"
                     "<script src='/input.js'></script></body></html>",
                     {{"Content-Security-Policy", "default-src 'self'"}}});
    host_.serve_app("/input.js",
                    {200,
                     "text/javascript",
                     "document.addEventListener('mousedown', (e) => __TAVIO__.invoke('report', "
                     "{down: [e.clientX, e.clientY]}));"
                     "__TAVIO__.invoke('report', {ready: true});",
                     {}});
  }

  WindowConfig at(std::string label, int x, int y) {
    WindowConfig c;
    c.label = std::move(label);
    c.size = {300, 200};
    c.decorations = false;
    c.position = LogicalPosition{static_cast<double>(x), static_cast<double>(y)};
    return c;
  }

  int downs(const std::string& label) const {
    int n = 0;
    for (const auto& call : host_.calls) {
      n += call.window_label == label && call.cmd == "report" && call.body.json().contains("down");
    }
    return n;
  }
  int ready(const std::string& label) const {
    int n = 0;
    for (const auto& call : host_.calls) {
      n += call.window_label == label && call.cmd == "report" && call.body.json().contains("ready");
    }
    return n;
  }

  // Clicks at a screen point and waits until `label`'s page sees it; the other window must not.
  void expect_click_reaches(int x, int y, const std::string& label, const std::string& other) {
    int before = downs(label);
    int other_before = downs(other);
    ASSERT_TRUE(click_at(x, y));
    EXPECT_TRUE(wait_until([&] { return downs(label) > before; }))
        << "click at " << x << "," << y << " should reach " << label;
    EXPECT_EQ(downs(other), other_before) << "click at " << x << "," << y << " reached " << other;
  }
};

TEST_F(InputTest, IgnoredCursorEventsAndInputRegionsLetClicksThroughToWhatLiesBelow) {
  run([&] {
    NativeWindow& below = open(at("below", 100, 100));
    ASSERT_TRUE(wait_until([&] { return ready("below") == 1; }));
    auto top_config = at("top", 100, 100);
    top_config.always_on_top = true;
    NativeWindow& top = open(top_config);
    ASSERT_TRUE(wait_until([&] { return ready("top") == 1; }));
    ASSERT_TRUE(wait_until([&] { return top.outer_position() == PhysicalPosition{100, 100}; }));
    (void)below;

    expect_click_reaches(150, 150, "top", "below");

    ASSERT_TRUE(top.set_ignore_cursor_events(true).has_value());
    expect_click_reaches(150, 150, "below", "top");

    // Only the top-left 100x100 of the client area takes the pointer.
    ASSERT_TRUE(top.set_ignore_cursor_events(false).has_value());
    ASSERT_TRUE(top.set_input_region(LogicalRect{{0, 0}, {100, 100}}).has_value());
    expect_click_reaches(150, 150, "top", "below");
    expect_click_reaches(330, 250, "below", "top");

    // Ignoring wins over a region while it is set.
    ASSERT_TRUE(top.set_ignore_cursor_events(true).has_value());
    expect_click_reaches(150, 150, "below", "top");

    ASSERT_TRUE(top.set_ignore_cursor_events(false).has_value());
    ASSERT_TRUE(top.set_input_region(std::nullopt).has_value());
    expect_click_reaches(330, 250, "top", "below");
  });
}

TEST_F(InputTest, DraggingStartedByTheProgramMovesTheWindowWithThePointer) {
  run([&] {
    NativeWindow& w = open(at("main", 200, 200));
    ASSERT_TRUE(wait_until([&] { return ready("main") == 1; }));
    ASSERT_TRUE(wait_until([&] { return w.outer_position() == PhysicalPosition{200, 200}; }));
    ASSERT_TRUE(xdotool({"mousemove", "250", "250", "mousedown", "1"}));
    ASSERT_TRUE(wait_until([&] { return downs("main") == 1; }));  // the press reached the page
    ASSERT_TRUE(w.start_dragging().has_value());
    pump_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(xdotool({"mousemove", "300", "290"}));
    ASSERT_TRUE(xdotool({"mousemove", "350", "330", "mouseup", "1"}));
    EXPECT_TRUE(wait_until([&] {
      return w.outer_position() == PhysicalPosition{300, 280};
    })) << "at "
        << w.outer_position()->x << "," << w.outer_position()->y;
  });
}

TEST_F(InputTest, ResizeDraggingStartedByTheProgramGrowsTheWindowWithThePointer) {
  run([&] {
    NativeWindow& w = open(at("main", 200, 200));
    ASSERT_TRUE(wait_until([&] { return ready("main") == 1; }));
    ASSERT_TRUE(wait_until([&] { return w.outer_position() == PhysicalPosition{200, 200}; }));
    const auto before = *w.outer_size();
    ASSERT_TRUE(xdotool({"mousemove", "250", "250", "mousedown", "1"}));
    ASSERT_TRUE(wait_until([&] { return downs("main") == 1; }));
    ASSERT_TRUE(w.start_resize_dragging().has_value());
    pump_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(xdotool({"mousemove", "280", "270"}));
    ASSERT_TRUE(xdotool({"mousemove", "310", "290", "mouseup", "1"}));
    EXPECT_TRUE(wait_until([&] {
      auto size = w.outer_size();
      return size && size->width == before.width + 60 && size->height == before.height + 40;
    })) << "size "
        << w.outer_size()->width << "x" << w.outer_size()->height << " from " << before.width << "x"
        << before.height;
    EXPECT_EQ(w.outer_position(), (PhysicalPosition{200, 200}));
  });
}

TEST_F(InputTest, DraggingAHiddenWindowIsAnError) {
  run([&] {
    auto c = at("hidden", 0, 0);
    c.visible = false;
    NativeWindow& w = open(c);
    for (auto result : {w.start_dragging(), w.start_resize_dragging()}) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, ErrorKind::backend);
    }
  });
}

}  // namespace
}  // namespace tavio::shell::gtk::test
