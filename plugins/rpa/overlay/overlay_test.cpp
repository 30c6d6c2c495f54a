// The overlay on the headless shell with the simulated platform: the enabled flag, the toggle
// and its deferred show, the hide on loss of focus, the foreground handed back, and agent mode
// with its geometry.

#include "plugins/rpa/overlay/overlay_control.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/keyboard/sim/sim_keyboard.h"
#include "platform/uia/sim/sim_platform.h"
#include "plugins/rpa/lib/command_table.h"
#include "plugins/rpa/lib/hooks.h"
#include "plugins/rpa/overlay/overlay_window.h"
#include "plugins/rpa/rpa_plugin.h"
#include "shell/app.h"
#include "shell/headless/headless_backend.h"
#include "shell/headless/headless_run.h"
#include "shell/testing_support/test_app.h"
#include "shell/window.h"
#include "testing/log_capture.h"

namespace tavio::rpa {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One monitor at the origin whose work area is the whole screen, so centring needs no offset for
// panels or docks.
shell::Monitor monitor(std::uint32_t width, std::uint32_t height, double scale) {
  shell::Monitor m;
  m.name = "M";
  m.size = {width, height};
  m.work_area = {{0, 0}, {width, height}};
  m.scale_factor = scale;
  return m;
}

// Builds the plugin into a headless application with a "main" and, by default, a hidden "overlay"
// window. Tests drive it either by calling the control functions directly or by sending commands
// from the main page.
class OverlayTest : public ::testing::Test {
 protected:
  explicit OverlayTest(bool with_overlay = true, double scale = 1.0,
                       KeyboardFactory keyboard = nullptr)
      : sim_(platform::uia::sim::make_sim_platform()) {
    std::vector<shell::GrantListAccess::Grant> grants;
    // Each plugin command is granted to "main" alone; the overlay page gets just the right to
    // listen for events.
    for (const auto& spec : kRpaCommands) grants.push_back({"plugin:rpa|" + std::string(spec.name), "main"});
    grants.push_back({"plugin:event|listen", "overlay"});
    std::vector<shell::WindowConfig> windows = {shell::test::window("main")};
    if (with_overlay) {
      auto overlay = shell::test::window("overlay", false);
      // The height differs from the 180 of the default size, so a test can tell restored geometry
      // from the fallback.
      overlay.size = {680, 248};
      windows.push_back(overlay);
    }
    auto owned = std::make_unique<shell::HeadlessBackend>(
        shell::HeadlessBackend::Options{{monitor(1920, 1080, scale)}, {100, 100}});
    // Kept before ownership moves to the builder; it is valid as long as run_ holds the
    // application.
    backend_ = owned.get();
    auto app = shell::Builder()
                   .plugin(rpa_plugin_builder(sim_.platform(), std::move(keyboard)))
                   .build(shell::test::context(windows, grants), std::move(owned));
    EXPECT_TRUE(app.has_value());
    run_ = std::make_unique<shell::HeadlessRun>(std::move(*app), *backend_);
    app_ = run_->app();
    // Window 7 has the simulated foreground before any show, so it is what a show saves and a hide
    // can give back.
    sim_.windows->add({.handle = 7});
    EXPECT_TRUE(sim_.windows->focus(7).has_value());
    if (with_overlay) {
      // The page has to subscribe before the first toggle, or overlay_events would miss what was
      // emitted.
      for (const char* event : {"overlay-shown", "overlay-hidden"}) {
        EXPECT_TRUE(shell::test::answer(run_->page("overlay")->listen(event)).ok);
      }
    }
  }

  shell::IpcReply call(std::string_view command, json args = json::object()) {
    return shell::test::answer(
        run_->page("main")->invoke("plugin:rpa|" + std::string(command), std::move(args)));
  }
  // The payload is dumped with its keys in order, so expected strings pin the field order as well
  // as the values.
  std::string answer_text(std::string_view command, json args = json::object()) {
    return call(command, std::move(args)).payload_in_order.dump();
  }
  // A snapshot, so each check reads the state afresh. It needs the overlay window to exist.
  shell::HeadlessWindowState overlay() const { return *backend_->window_state("overlay"); }
  OverlayState& state() { return *app_.state<OverlayState>(); }
  std::vector<std::string> overlay_events() const {
    std::vector<std::string> out;
    for (const auto& e : run_->page("overlay")->events()) out.push_back(e.event);
    return out;
  }
  // Waits for the loop to have handled what was posted so far.
  void settle() { (void)app_.invoke_on_main([] {}); }
  // Lets the main loop catch up before each test of the condition, up to 200 times with 5 ms
  // between, so about a second plus the loop's own work.
  template <typename F>
  bool eventually(F done) {
    for (int i = 0; i < 200; ++i) {
      settle();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Members are destroyed in reverse order: the handle goes first, then the run, and the simulated
  // platform outlives both.
  platform::uia::sim::SimPlatform sim_;
  shell::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::HeadlessRun> run_;
  shell::AppHandle app_;
};

// Three valid calls make two changes: false to true, true again without a log line, then back to
// false.
TEST_F(OverlayTest, EnabledFlagLogsOnlyChangesAndTakesOnlyBooleans) {
  testing::LogCapture logs;
  EXPECT_EQ(answer_text("overlay_set_enabled", {{"enabled", true}}), "null");
  EXPECT_EQ(answer_text("overlay_set_enabled", {{"enabled", true}}), "null");
  EXPECT_EQ(answer_text("overlay_set_enabled", {{"enabled", false}}), "null");
  std::vector<std::string> changes;
  for (const auto& r : logs.records()) {
    if (r.message != "overlay_set_enabled") continue;
    // Fields are read by position, so their order, prev before enabled, is part of what is
    // checked.
    changes.push_back(r.fields.at(0).key + "=" + r.fields.at(0).value + " " + r.fields.at(1).key +
                      "=" + r.fields.at(1).value);
  }
  EXPECT_EQ(changes, (std::vector<std::string>{"prev=false enabled=true", "prev=true enabled=false"}));
  // A number, a string and null are refused rather than converted, and so is a missing argument
  // below.
  for (json bad : {json(1), json("true"), json(nullptr)}) {
    EXPECT_FALSE(call("overlay_set_enabled", {{"enabled", bad}}).ok) << bad;
  }
  EXPECT_FALSE(call("overlay_set_enabled").ok);
  // The last valid call stored false; had 1 or "true" been accepted, the flag would be true here.
  EXPECT_FALSE(state().enabled.load());
  // The flag neither shows nor hides.
  EXPECT_FALSE(overlay().visible);
}

TEST_F(OverlayTest, ToggleShowsHidesAndIgnoresWhileDisabled) {
  testing::LogCapture logs;
  toggle_overlay(app_);
  EXPECT_FALSE(overlay().visible);
  EXPECT_TRUE(logs.contains("Overlay hotkey ignored: overlay not enabled"));

  overlay_set_enabled(state(), true);
  toggle_overlay(app_);
  EXPECT_TRUE(overlay().visible);
  EXPECT_TRUE(overlay().focused);
  // Centred on the monitor of the window that was in front (the sim's 800 x 600 window at 0,0
  // is on the only monitor).
  const auto outer_height = 248 + static_cast<std::int32_t>(overlay().title_bar);
  // Horizontally (1920 - 680) / 2 = 620. The height used includes the title bar, because the
  // position is that of the outer frame while 248 is the inner height.
  EXPECT_EQ(overlay().outer_position,
            (shell::PhysicalPosition{(1920 - 680) / 2, (1080 - outer_height) / 2}));

  // Still in front: the hide gives the foreground back to window 7.
  overlay_set_enabled(state(), false);
  toggle_overlay(app_);  // a visible overlay hides whatever the flag says
  EXPECT_FALSE(overlay().visible);
  // The events reach the page through the loop, so the test waits for both before comparing their
  // order.
  EXPECT_TRUE(eventually([&] { return overlay_events().size() == 2; }));
  EXPECT_EQ(overlay_events(), (std::vector<std::string>{"overlay-shown", "overlay-hidden"}));
}

TEST_F(OverlayTest, AShowOnAnotherPageWaitsForTheOwnOverlayRoute) {
  overlay_set_enabled(state(), true);
  // The first address merely begins with the route and is on the application's own origin; the
  // second is on a foreign host. Neither path equals "/overlay", so both toggles must navigate.
  for (const char* elsewhere : {"tavio://localhost/overlayx?a=1#b", "https://evil.example/overlay2"}) {
    SCOPED_TRACE(elsewhere);
    run_->page("overlay")->set_url(elsewhere);
    toggle_overlay(app_);
    // Navigated to the application's own page, never to a foreign origin's "/overlay".
    EXPECT_EQ(app_.get_window("overlay")->url().value_or(""), "tavio://localhost/overlay");
    // The show happens when the load finishes, not inside toggle_overlay, hence the wait.
    EXPECT_TRUE(eventually([&] { return overlay().visible; }));
    EXPECT_FALSE(state().show_pending.load());
    // Each round has to start hidden, since a toggle on a visible overlay would hide it.
    overlay_hide(app_);
    EXPECT_FALSE(overlay().visible);
  }
  // The path alone decides: a query and fragment on the route show at once.
  run_->page("overlay")->set_url("tavio://localhost/overlay?x=1#top");
  // No navigation is needed here, so the window is visible as soon as the call returns.
  toggle_overlay(app_);
  EXPECT_TRUE(overlay().visible);
}

// Feeds made-up page loads straight into the handler. Window label, phase, exact path and pending
// flag must all fit before the overlay shows; the first four cases each break one of them.
TEST_F(OverlayTest, PageLoadsShowOnlyAPendingShowOfTheOverlayRoute) {
  using Phase = shell::PageLoad::Phase;
  overlay_set_enabled(state(), true);
  struct Case {
    std::string_view label;
    std::string window;
    Phase phase;
    std::string url;
    bool pending;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"another window", "main", Phase::finished, "tavio://localhost/overlay", true, false},
      {"a started load", "overlay", Phase::started, "tavio://localhost/overlay", true, false},
      {"another path", "overlay", Phase::finished, "tavio://localhost/overlay/", true, false},
      {"nothing pending", "overlay", Phase::finished, "tavio://localhost/overlay", false, false},
      {"the route, pending", "overlay", Phase::finished, "tavio://localhost/overlay#x", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Hiding also clears the pending flag, so the case's own value must be stored after it.
    overlay_hide(app_);
    state().show_pending.store(c.pending);
    on_overlay_page_load(app_, c.window, {c.phase, c.url});
    EXPECT_EQ(overlay().visible, c.shown);
  }
  // Disabled while the show waited: nothing shows and the pending show is gone.
  overlay_hide(app_);
  overlay_set_enabled(state(), false);
  state().show_pending.store(true);
  testing::LogCapture logs;
  on_overlay_page_load(app_, "overlay", {Phase::finished, "tavio://localhost/overlay"});
  EXPECT_FALSE(overlay().visible);
  // The handler consumes the flag before the enabled check refuses the show, so enabling later
  // does not revive it.
  EXPECT_FALSE(state().show_pending.load());
  EXPECT_TRUE(logs.contains("Overlay show ignored: overlay not enabled"));
}

TEST_F(OverlayTest, LosingTheFocusHidesExceptInAgentMode) {
  overlay_set_enabled(state(), true);
  toggle_overlay(app_);
  ASSERT_TRUE(overlay().visible);
  // Focusing the main window takes the focus from the overlay, which hides it by way of the blur.
  ASSERT_TRUE(app_.get_window("main")->set_focus().has_value());
  EXPECT_TRUE(eventually([&] { return !overlay().visible; }));

  EXPECT_EQ(answer_text("overlay_enter_agent_mode"), "null");
  ASSERT_TRUE(overlay().visible);
  ASSERT_TRUE(app_.get_window("main")->set_focus().has_value());
  // Gives a blur already queued the chance to be handled; without it the check could pass merely
  // because nothing had run yet.
  settle();
  EXPECT_TRUE(overlay().visible);
}

// Two separate notions of focus are at work: the headless shell's, which says whether the overlay
// is in front, and the simulated platform's, which holds the foreground window that is saved and
// given back.
TEST_F(OverlayTest, TheForegroundGoesBackOnlyWhenTheOverlayStillHasIt) {
  overlay_set_enabled(state(), true);
  toggle_overlay(app_);
  sim_.windows->add({.handle = 9});
  // Moves only the simulated foreground, so a return to 7 can be told from nothing having
  // happened. For the shell the overlay is still focused.
  ASSERT_TRUE(sim_.windows->focus(9).has_value());
  // The overlay still has the focus: the window from before the show (7) comes back.
  overlay_hide(app_);
  EXPECT_TRUE(eventually([&] { return sim_.windows->focused() == 7u; }));

  // The user moved to another window first: the focus stays there.
  toggle_overlay(app_);  // saves 7 again
  ASSERT_TRUE(app_.get_window("main")->set_focus().has_value());
  settle();
  EXPECT_TRUE(eventually([&] { return !overlay().visible; }));  // hidden by the blur
  ASSERT_TRUE(sim_.windows->focus(9).has_value());
  // Time for an unwanted hand-back to arrive before checking that 9 kept the foreground.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sim_.windows->focused(), 9u);
  // The saved window is dropped even when it is not given back, so a later hide cannot bring it
  // up.
  EXPECT_FALSE(state().foreground.has_value());
}

// A hide on a window that was not shown still answers null and still cancels a pending show.
TEST_F(OverlayTest, HideAnswersNullWithoutASession) {
  state().show_pending.store(true);
  EXPECT_EQ(answer_text("overlay_hide"), "null");
  EXPECT_FALSE(state().show_pending.load());
  EXPECT_FALSE(overlay().visible);
}

// A scale of 1.5 makes logical and physical pixels differ, so mixing them up changes the numbers.
class AgentModeTest : public OverlayTest {
 protected:
  AgentModeTest() : OverlayTest(true, 1.5) {}
};

// The refusal comes before any change: no flag set, no window shown, no geometry stashed.
TEST_F(AgentModeTest, RefusedWhileDisabled) {
  EXPECT_EQ(answer_text("overlay_enter_agent_mode"),
            R"({"message":"Overlay not authorized","error_code":"RPA_OVERLAY_NOT_AUTHORIZED"})");
  EXPECT_FALSE(state().agent_mode.load());
  EXPECT_FALSE(overlay().visible);
  EXPECT_FALSE(state().geometry.has_value());
}

TEST_F(AgentModeTest, PanelAtTheBottomCentreAndTheGeometryBackOnExit) {
  overlay_set_enabled(state(), true);
  const auto before = overlay();
  EXPECT_EQ(answer_text("overlay_enter_agent_mode"), "null");
  EXPECT_TRUE(state().agent_mode.load());
  EXPECT_TRUE(overlay().visible);
  // 480 x 104 logical at (400, 600) logical on 1920 x 1080 at scale 1.5.
  EXPECT_EQ(overlay().inner_size, (shell::PhysicalSize{720, 156}));
  // Physical values are the logical ones times 1.5: 480 x 104 gives 720 x 156, and (400, 600)
  // gives (600, 900).
  EXPECT_EQ(overlay().outer_position, (shell::PhysicalPosition{600, 900}));
  // Entering twice keeps the first stash.
  EXPECT_EQ(answer_text("overlay_enter_agent_mode"), "null");

  EXPECT_EQ(answer_text("overlay_exit_agent_mode"), "null");
  EXPECT_FALSE(state().agent_mode.load());
  EXPECT_FALSE(overlay().visible);
  // Had the second entry stashed again, the panel's 720 x 156 would come back here instead of the
  // original size.
  EXPECT_EQ(overlay().inner_size, before.inner_size);
  EXPECT_EQ(overlay().outer_position, before.outer_position);

  // Nothing stashed: 680 x 180 logical, centred.
  EXPECT_EQ(answer_text("overlay_exit_agent_mode"), "null");
  // The first exit emptied the stash, so the default applies: 680 x 1.5 = 1020 and 180 x 1.5 =
  // 270.
  EXPECT_EQ(overlay().inner_size, (shell::PhysicalSize{1020, 270}));
}

// The same application without an overlay window; the overlay() helper must not be used here.
class OverlayWithoutWindowTest : public OverlayTest {
 protected:
  OverlayWithoutWindowTest() : OverlayTest(false) {}
};

TEST_F(OverlayWithoutWindowTest, AgentModeWithoutTheWindowIsAFailure) {
  // Enabled first, because the authorization check precedes the window lookup and would answer
  // with a different error.
  overlay_set_enabled(state(), true);
  EXPECT_EQ(answer_text("overlay_enter_agent_mode"),
            R"({"message":"Platform error: overlay window not found","error_code":"RPA_PLATFORM_ERROR"})");
  EXPECT_FALSE(state().agent_mode.load());
  testing::LogCapture logs;
  // Hiding and leaving agent mode have no failure to report to the caller: both answer null, and
  // the failed hide shows up just in the log.
  EXPECT_EQ(answer_text("overlay_hide"), "null");
  EXPECT_EQ(answer_text("overlay_exit_agent_mode"), "null");
  EXPECT_TRUE(logs.contains("overlay hide failed"));
}

// Made before the application, whose start installs the shortcut's hook on it.
struct SimKeyboardHolder {
  std::shared_ptr<platform::keyboard::SimKeyboard> keyboard_ =
      std::make_shared<platform::keyboard::SimKeyboard>();
};

// Bases are constructed in the order listed, so the keyboard exists before OverlayTest builds the
// application. Swapping them would read keyboard_ before it is constructed.
class OverlayShortcutTest : protected SimKeyboardHolder, public OverlayTest {
 protected:
  OverlayShortcutTest() : OverlayTest(true, 1.0, [keyboard = keyboard_] { return keyboard; }) {}
  // Runs before the members of OverlayTest are destroyed, so the hook's thread is joined while the
  // application is still there. A second exit event finds no running shortcut and does nothing to
  // it.
  ~OverlayShortcutTest() override { rpa_on_event(app_, shell::run_events::Exit{0}); }
  // Produces two events per modifier and two for the H, the numbers the wait_judged calls count
  // on.
  void chord(std::vector<std::uint16_t> modifiers) {
    for (auto vk : modifiers) keyboard_->press(vk);
    keyboard_->press(0x48);
    keyboard_->release(0x48);
    for (auto vk : modifiers) keyboard_->release(vk);
  }
};

TEST_F(OverlayShortcutTest, ControlShiftHTogglesAndIsHeldBackFromTheApplication) {
  // Events typed before the hook is installed would go unseen.
  ASSERT_TRUE(eventually([&] { return keyboard_->installs() == 1; }));
  overlay_set_enabled(state(), true);
  chord({0xA2, 0xA0});
  EXPECT_TRUE(eventually([&] { return overlay().visible; }));
  // Two modifiers and the H, each pressed and released, make 6 events.
  ASSERT_TRUE(keyboard_->wait_judged(6, 2s));
  auto swallowed = keyboard_->swallowed();
  // The H press and its release are held back; the modifiers reach the application.
  EXPECT_EQ(swallowed, (std::vector<platform::keyboard::KeyEvent>{{0x48, false, true},
                                                                  {0x48, false, false}}));
  chord({0xA3, 0xA1});  // the right-hand keys count too
  EXPECT_TRUE(eventually([&] { return !overlay().visible; }));
  // Other chords and a plain H reach the application.
  chord({0xA2, 0xA0, 0xA4});
  chord({});
  // Running total: two chords of 6, one of 8 with Alt added, and 2 for the plain H, 22 in all.
  ASSERT_TRUE(keyboard_->wait_judged(6 + 6 + 8 + 2, 2s));
  // Two events from each of the two matching chords; the Alt chord and the plain H add none.
  EXPECT_EQ(keyboard_->swallowed().size(), 4u);
  settle();
  EXPECT_FALSE(overlay().visible);
}

TEST_F(OverlayShortcutTest, TheHookGoesAtExit) {
  ASSERT_TRUE(eventually([&] { return keyboard_->installs() == 1; }));
  testing::LogCapture logs;
  rpa_on_event(app_, shell::run_events::Exit{0});
  // Enabled on purpose: if the hook were still there, the chord would show the overlay and fail
  // the test.
  overlay_set_enabled(state(), true);
  chord({0xA2, 0xA0});
  ASSERT_TRUE(keyboard_->wait_judged(6, 2s));
  EXPECT_TRUE(keyboard_->swallowed().empty());
  EXPECT_FALSE(overlay().visible);
}

// Also checks the route test directly, without an application.
TEST(OverlayGeometry, CentredInARectOrAtItsCornerWhenLarger) {
  // The left edge at 1920 shows that the rectangle's origin is added to the result.
  const shell::PhysicalRect screen{{1920, 0}, {1280, 1024}};
  EXPECT_EQ(center_in_rect(screen, 680, 248), (shell::PhysicalPosition{1920 + 300, 388}));
  // Odd differences round down: (1280 - 681) / 2 = 299.5 gives 299, and (1024 - 249) / 2 = 387.5
  // gives 387.
  EXPECT_EQ(center_in_rect(screen, 681, 249), (shell::PhysicalPosition{1920 + 299, 387}));
  // A plain halving would give negative offsets; a window too large for the rectangle starts at
  // its corner instead.
  EXPECT_EQ(center_in_rect(screen, 4000, 4000), (shell::PhysicalPosition{1920, 0}));
  EXPECT_TRUE(is_overlay_route("tavio://localhost/overlay"));
  EXPECT_TRUE(is_overlay_route("tavio://localhost/overlay?x#y"));
  // The comparison is exact: a trailing slash, another letter case or a longer name is a different
  // path.
  EXPECT_FALSE(is_overlay_route("tavio://localhost/overlay/"));
  EXPECT_FALSE(is_overlay_route("tavio://localhost/Overlay"));
  EXPECT_FALSE(is_overlay_route("tavio://localhost/overlays"));
  EXPECT_FALSE(is_overlay_route("tavio://localhost/"));
}

}  // namespace
}  // namespace tavio::rpa
