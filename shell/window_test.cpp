// Windows on the headless backend: definitions, geometry in logical and physical pixels,
// monitors, focus, the window command group and popup menus.

#include "shell/window.h"

#include <gtest/gtest.h>

#include <future>

#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"

namespace tavio::shell {
namespace {

using nlohmann::json;
using test::answer;
using test::payload;

// The work area keeps the monitor's origin and loses `panel` pixels of height, as if a panel lay
// along the bottom edge: a height of 1080 leaves 1040 with the default.
Monitor monitor(std::string name, PhysicalPosition at, PhysicalSize size, double scale,
                std::uint32_t panel = 40) {
  Monitor m;
  m.name = std::move(name);
  m.position = at;
  m.size = size;
  m.work_area = {at, {size.width, size.height - panel}};
  m.scale_factor = scale;
  return m;
}

// An application running on the headless backend. The builder takes ownership of the backend, so
// `backend` is a plain pointer taken before the move, for tests to inspect state and play the
// user.
struct Windows {
  explicit Windows(std::vector<WindowConfig> configs, HeadlessBackend::Options options = {},
                   std::vector<GrantListAccess::Grant> grants = {}) {
    auto owned = std::make_unique<HeadlessBackend>(std::move(options));
    backend = owned.get();
    auto app =
        Builder().build(test::context(std::move(configs), std::move(grants)), std::move(owned));
    EXPECT_TRUE(app.has_value());
    run = std::make_unique<HeadlessRun>(std::move(*app), *backend);
  }
  // The label must name an existing window, since the lookup result is dereferenced unchecked.
  Window window(const std::string& label) { return *run->app().get_window(label); }
  // Waits for an empty task to run on the main thread, so that work queued there before it has
  // been done when the test goes on to read results.
  void settle() {
    ASSERT_TRUE(run->app().run_on_main_thread_sync([] {}));
  }
  HeadlessBackend* backend;
  std::unique_ptr<HeadlessRun> run;
};

// With no decorations the inner and outer positions are equal, and the 500 x 500 minimum is what
// the size tests run into.
WindowConfig main_window() {
  WindowConfig c = test::window("main");
  c.url = "index.html";
  c.size = {800, 600};
  c.min_size = LogicalSize{500, 500};
  c.decorations = false;
  return c;
}

WindowConfig overlay_window() {
  WindowConfig c = test::window("overlay", false);
  c.size = {680, 248};
  c.center = true;
  c.focus = true;
  c.transparent = true;
  c.always_on_top = true;
  c.skip_taskbar = true;
  c.resizable = false;
  c.decorations = false;
  return c;
}

// The overlay comes first in the list and asks for the focus, yet main gets it because the overlay
// is hidden. Centring gives x = (1920 - 680) / 2 = 620 and y = (1040 - 248) / 2 = 396.
TEST(WindowDefinitions, WindowsStartAsTheirDefinitionsSay) {
  Windows w({overlay_window(), main_window()});
  auto main = w.backend->window_state("main");
  auto overlay = w.backend->window_state("overlay");
  ASSERT_TRUE(main && overlay);
  EXPECT_EQ(main->inner_size, (PhysicalSize{800, 600}));
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->title_bar, 0u);
  EXPECT_FALSE(overlay->visible);
  EXPECT_FALSE(overlay->focused);  // hidden windows do not take the focus
  // Centred in the default monitor's work area of 1920 x 1040.
  EXPECT_EQ(overlay->outer_position, (PhysicalPosition{620, 396}));
  EXPECT_TRUE(w.window("overlay").is_always_on_top().value());
  EXPECT_FALSE(w.window("overlay").is_resizable().value());
  EXPECT_FALSE(w.window("main").is_decorated().value());
}

// At scale 2.0 logical values double: 800 x 600 reads back as 1600 x 1200, and x = 100.5 becomes
// 201. Physical values are taken as they are.
TEST(WindowGeometry, LogicalAndPhysicalPixelsFollowTheScaleFactor) {
  HeadlessBackend::Options options;
  options.monitors = {monitor("hidpi", {0, 0}, {2560, 1600}, 2.0)};
  Windows w({main_window()}, options);
  auto main = w.window("main");
  EXPECT_EQ(main.scale_factor().value(), 2.0);
  EXPECT_EQ(main.inner_size().value(), (PhysicalSize{1600, 1200}));
  ASSERT_TRUE(main.set_size(LogicalSize{640, 520}));
  EXPECT_EQ(main.inner_size().value(), (PhysicalSize{1280, 1040}));
  ASSERT_TRUE(main.set_size(PhysicalSize{1300, 1100}));
  EXPECT_EQ(main.inner_size().value(), (PhysicalSize{1300, 1100}));
  ASSERT_TRUE(main.set_position(LogicalPosition{100.5, 20}));
  EXPECT_EQ(main.outer_position().value(), (PhysicalPosition{201, 40}));
  EXPECT_EQ(main.inner_position().value(), (PhysicalPosition{201, 40}));  // no frame
}

// Each axis is held to the minimum separately, so a user resize to 100 x 900 ends as 500 x 900.
// Raising the minimum grows a window that is now too small, and clearing it lets the size that was
// refused at first go through.
TEST(WindowGeometry, TheMinimumSizeHoldsForProgramAndUser) {
  Windows w({main_window()});
  auto main = w.window("main");
  ASSERT_TRUE(main.set_size(LogicalSize{300, 200}));
  EXPECT_EQ(main.inner_size().value(), (PhysicalSize{500, 500}));
  ASSERT_TRUE(w.backend->user_resize("main", {100, 900}));
  // The resize came from the user's side, so let the main thread handle it before reading the
  // size.
  w.settle();
  EXPECT_EQ(main.inner_size().value(), (PhysicalSize{500, 900}));
  ASSERT_TRUE(main.set_min_size(LogicalSize{700, 950}));
  EXPECT_EQ(main.inner_size().value(), (PhysicalSize{700, 950}));
  ASSERT_TRUE(main.set_min_size(std::nullopt));
  ASSERT_TRUE(main.set_size(LogicalSize{300, 200}));
  EXPECT_EQ(main.inner_size().value(), (PhysicalSize{300, 200}));
}

// The frame is a title bar of 30 pixels with no side borders: the client area starts at 10 + 30 =
// 40, the outer height is 600 + 30 = 630 and the width stays 800.
TEST(WindowGeometry, DecoratedWindowsHaveAFrameAboveTheClientArea) {
  WindowConfig c = main_window();
  c.decorations = true;
  c.position = LogicalPosition{10, 10};
  Windows w({c});
  auto main = w.window("main");
  EXPECT_EQ(main.outer_position().value(), (PhysicalPosition{10, 10}));
  EXPECT_EQ(main.inner_position().value(), (PhysicalPosition{10, 40}));
  EXPECT_EQ(main.outer_size().value(), (PhysicalSize{800, 630}));
}

// The right monitor starts at x = 1920 and keeps 1440 - 48 = 1392 pixels of height for windows.
// Unmaximising has to bring back both the position and the size from before.
TEST(WindowGeometry, MaximisingFillsTheWorkAreaOfTheWindowsMonitorAndReportsIt) {
  HeadlessBackend::Options options;
  options.monitors = {monitor("left", {0, 0}, {1920, 1080}, 1.0),
                      monitor("right", {1920, 0}, {2560, 1440}, 1.0, 48)};
  Windows w({main_window()}, options);
  auto main = w.window("main");
  std::vector<std::string> events;
  std::mutex mutex;
  // The handler runs on the main thread while the list is read on the test's thread, hence the
  // mutex. Other event types, such as focus changes, are left out to keep the sequence exact.
  ASSERT_TRUE(main.on_window_event([&](const WindowEvent& e) {
    if (!std::holds_alternative<window_events::Moved>(e) &&
        !std::holds_alternative<window_events::Resized>(e))
      return;
    std::lock_guard lock(mutex);
    events.emplace_back(window_event_name(e));
  }));
  ASSERT_TRUE(main.set_position(LogicalPosition{2000, 100}));
  EXPECT_EQ(main.current_monitor().value()->name, "right");
  ASSERT_TRUE(main.maximize());
  EXPECT_TRUE(main.is_maximized().value());
  EXPECT_EQ(main.outer_position().value(), (PhysicalPosition{1920, 0}));
  EXPECT_EQ(main.inner_size().value(), (PhysicalSize{2560, 1392}));
  ASSERT_TRUE(main.unmaximize());
  EXPECT_FALSE(main.is_maximized().value());
  EXPECT_EQ(main.outer_position().value(), (PhysicalPosition{2000, 100}));
  EXPECT_EQ(main.inner_size().value(), (PhysicalSize{800, 600}));
  w.settle();
  std::lock_guard lock(mutex);
  // One "moved" comes from set_position, then "resized" and "moved" from maximising, and the same
  // pair again from unmaximising.
  EXPECT_EQ(events, (std::vector<std::string>{"moved", "resized", "moved", "resized", "moved"}));
}

// At x = 1700 the 800 pixel wide window reaches 2500, so 220 pixels of its width lie on the 1920
// pixel wide monitor, which is enough for that monitor to be reported.
TEST(WindowGeometry, AWindowOffEveryMonitorHasNone) {
  Windows w({main_window()});
  auto main = w.window("main");
  ASSERT_TRUE(main.set_position(LogicalPosition{5000, 5000}));
  EXPECT_EQ(main.current_monitor().value(), std::nullopt);
  ASSERT_TRUE(main.set_position(LogicalPosition{1700, 100}));  // mostly on the monitor
  EXPECT_EQ(main.current_monitor().value()->name, "headless-1");
}

// The widget is defined with focus = false, so main holds the focus until set_focus moves it. Only
// one of the two is focused at a time.
TEST(WindowState, FocusMovesBetweenWindowsAndMinimisingDropsIt) {
  WindowConfig widget = test::window("dictation-widget");
  widget.focus = false;
  Windows w({main_window(), widget});
  auto main = w.window("main");
  auto widget_window = w.window("dictation-widget");
  EXPECT_TRUE(main.is_focused().value());
  ASSERT_TRUE(widget_window.set_focus());
  EXPECT_TRUE(widget_window.is_focused().value());
  EXPECT_FALSE(main.is_focused().value());
  ASSERT_TRUE(widget_window.minimize());
  EXPECT_TRUE(widget_window.is_minimized().value());
  EXPECT_FALSE(widget_window.is_focused().value());
  ASSERT_TRUE(widget_window.unminimize());
  EXPECT_FALSE(widget_window.is_minimized().value());
  ASSERT_TRUE(widget_window.hide());
  EXPECT_FALSE(widget_window.is_visible().value());
}

// Window has no getters for these settings, so they are read from the backend's own record of the
// window.
TEST(WindowState, PointerPassThroughInputShapeAndDragging) {
  Windows w({main_window()});
  auto main = w.window("main");
  ASSERT_TRUE(main.set_ignore_cursor_events(true));
  LogicalRect rect{{10, 10}, {100, 40}};
  ASSERT_TRUE(main.set_input_region(rect));
  ASSERT_TRUE(main.start_dragging());
  auto state = w.backend->window_state("main");
  EXPECT_TRUE(state->ignore_cursor_events);
  EXPECT_EQ(state->input_region, rect);
  EXPECT_EQ(state->drags_started, 1);
}

// The two failures have different kinds: a destroyed window gives window_not_found while the loop
// runs, and once the loop has ended the call reports event_loop_closed.
TEST(WindowState, OperationsOnAGoneWindowOrAfterTheLoopFail) {
  Windows w({main_window(), test::window("overlay")});
  auto overlay = w.window("overlay");
  ASSERT_TRUE(overlay.destroy());
  w.settle();
  auto gone = overlay.set_size(LogicalSize{1, 1});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ErrorKind::window_not_found);
  auto main = w.window("main");
  w.run->app().exit(0);
  // Wait for the loop to end before the next call, so that it cannot still be served.
  ASSERT_EQ(w.run->wait_exit(), 0);
  auto after = main.inner_size();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, ErrorKind::event_loop_closed);
}

// Calls go through main's page, so a call without a label acts on main, and one with a label acts
// on the named window. The answers are compared as the JSON a page would see.
TEST(WindowCommands, PagesDriveTheirOwnWindowOrANamedOne) {
  HeadlessBackend::Options options;
  options.monitors = {monitor("hidpi", {0, 0}, {2560, 1600}, 2.0)};
  std::vector<GrantListAccess::Grant> grants;
  // set_badge_count is granted although the command table has no such entry, so the refusal tested
  // at the end is the one from window_command.
  for (std::string c :
       {"set_size", "inner_size", "scale_factor", "current_monitor", "available_monitors", "hide",
        "is_visible", "set_title", "set_always_on_top", "set_min_size", "set_badge_count"}) {
    grants.push_back({"plugin:window|" + c, "main"});
  }
  Windows w({main_window(), test::window("overlay")}, options, grants);
  auto page = w.run->page("main");
  auto call = [&](const char* cmd, json args = json::object()) {
    return answer(page->invoke(std::string("plugin:window|") + cmd, std::move(args)));
  };
  EXPECT_EQ(payload(call("scale_factor")), json(2.0));
  // A size without a "type" is logical: 600 x 550 at scale 2.0 reads back as 1200 x 1100. The
  // physical size that follows is not scaled, and its height of 1000 just meets the minimum of 500
  // logical pixels.
  EXPECT_TRUE(call("set_size", {{"value", {{"width", 600}, {"height", 550}}}}).ok);
  EXPECT_EQ(payload(call("inner_size")), json({{"width", 1200}, {"height", 1100}}));
  EXPECT_TRUE(
      call("set_size", {{"value", {{"width", 1300}, {"height", 1000}, {"type", "Physical"}}}}).ok);
  EXPECT_EQ(payload(call("inner_size")), json({{"width", 1300}, {"height", 1000}}));
  EXPECT_TRUE(call("set_min_size", {{"value", nullptr}}).ok);
  EXPECT_EQ(
      payload(call("current_monitor")),
      json({{"name", "hidpi"},
            {"size", {{"width", 2560}, {"height", 1600}}},
            {"position", {{"x", 0}, {"y", 0}}},
            {"workArea",
             {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 2560}, {"height", 1560}}}}},
            {"scaleFactor", 2.0}}));
  EXPECT_EQ(payload(call("available_monitors")).size(), 1u);

  EXPECT_TRUE(call("hide", {{"label", "overlay"}}).ok);
  EXPECT_EQ(payload(call("is_visible", {{"label", "overlay"}})), json(false));
  // Main is still visible, which shows that the label sent the hide to the overlay alone.
  EXPECT_EQ(payload(call("is_visible")), json(true));

  auto bad = call("set_size", {{"value", {{"width", "wide"}, {"height", 1}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(
      payload(bad).get<std::string>().starts_with("invalid args `value` for command `set_size`"));
  auto missing = call("set_always_on_top");
  EXPECT_EQ(payload(missing),
            json("invalid args `value` for command `set_always_on_top`: command set_always_on_top "
                 "missing required key value"));
  // The label is not looked up in advance, so this message comes from the operation itself.
  EXPECT_EQ(payload(call("is_visible", {{"label", "nowhere"}})),
            json("no window labelled nowhere"));
  EXPECT_EQ(payload(call("set_badge_count")),
            json("plugin:window|set_badge_count is not supported by this shell"));
}

// A responder plays the user. A pick comes back as the choice only when it is the id of an enabled
// item; the other picks here give an empty choice, which is a success and not an error.
TEST(PopupMenu, TheChoiceComesBackAndGreyedItemsCannotBeChosen) {
  Windows w({main_window()});
  auto main = w.window("main");
  PopupMenu menu{{PopupMenuItem::item("restore", "Restore", false),
                  PopupMenuItem::item("move", "Move"), PopupMenuItem::divider(),
                  PopupMenuItem::item("close", "Close")}};
  auto show = [&] {
    // std::function needs a copyable callable and a promise can only be moved, so the callback
    // holds it through a shared pointer.
    auto promise = std::make_shared<std::promise<Result<PopupMenuChoice>>>();
    auto future = promise->get_future();
    main.popup_menu(
        menu, [promise](Result<PopupMenuChoice> choice) { promise->set_value(std::move(choice)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  };
  struct Case {
    std::optional<std::string> pick;
    PopupMenuChoice expected;
  };
  for (const auto& c : std::vector<Case>{{"close", "close"},
                                         {"restore", std::nullopt},
                                         {"", std::nullopt},
                                         {"nonsense", std::nullopt},
                                         {std::nullopt, std::nullopt}}) {
    w.backend->set_menu_responder([&](const PopupMenu&) -> PopupMenuChoice { return c.pick; });
    auto choice = show();
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(*choice, c.expected) << c.pick.value_or("(dismissed)");
  }
  auto shown = w.backend->menus_shown();
  // One menu per case, including those whose pick was not accepted.
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_FALSE(shown[0].items[0].enabled);
  EXPECT_TRUE(shown[0].items[2].separator);

  // Builds the handle directly, since a lookup by this label has no window to return. The callback
  // must still run, with the error, or the get below would wait forever.
  auto gone = Window(w.run->app().core(), "nowhere");
  auto promise = std::make_shared<std::promise<Result<PopupMenuChoice>>>();
  gone.popup_menu(
      menu, [promise](Result<PopupMenuChoice> choice) { promise->set_value(std::move(choice)); });
  auto result = promise->get_future().get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::window_not_found);
}

}  // namespace
}  // namespace tavio::shell
